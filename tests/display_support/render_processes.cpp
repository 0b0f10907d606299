/*
 * Reads /proc once, noting parents and which command lines name QtWebEngineProcess, then walks up
 * from those engine processes whose parent is one too. Processes can end during the scan, so an
 * entry that cannot be read is passed over.
 */
#include "display_support/render_processes.h"

#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

namespace korvanta::testing {

std::vector<int> renderProcessesBelow(int ancestor) {
  std::map<int, int> parents;
  std::map<int, bool> engine;
  DIR* proc = opendir("/proc");
  if (!proc) return {};
  while (const dirent* entry = readdir(proc)) {
    const int pid = std::atoi(entry->d_name);
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int parent = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) != 2 || state == 'Z') continue;
    parents[pid] = parent;
    std::ifstream command("/proc/" + std::to_string(pid) + "/cmdline");
    // Read through the stream, not its buffer: a process that ends meanwhile makes the read fail
    // (ESRCH), which the buffer would throw out of this scan.
    std::string text;
    std::getline(command, text);
    engine[pid] = text.find("QtWebEngineProcess") != std::string::npos;
  }
  closedir(proc);
  std::vector<int> found;
  for (const auto& [pid, isEngine] : engine) {
    // The lookup can add a false entry for a parent not noted, which std::map allows inside the
    // loop; its iterators stay valid.
    if (!isEngine || !engine[parents[pid]]) continue;
    // With 50 > 60 > 70 and ancestor 50, process 70 is tried at 60, then 50, and found. The walk
    // ends at process 1 or an unnoted parent.
    for (int at = parents[pid]; at > 1; at = parents.count(at) ? parents[at] : 0) {
      if (at == ancestor) {
        found.push_back(pid);
        break;
      }
    }
  }
  return found;
}

uint64_t residentBytes(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10) * 1024;
  }
  return 0;
}

}  // namespace korvanta::testing

// The render processes as /proc shows them: the memory of a process below the player, and a
// kill that reaches only processes below it.
#include "host/platform/proc_render_processes.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <chrono>
#include <fstream>
#include <thread>

extern char** environ;

namespace korvanta::platform {
namespace {

TEST(ProcRenderProcessesText, ParentOfAStatLine) {
  const struct {
    std::string stat;
    int64_t parent;
  } cases[] = {
      {"123 (sh) S 45 123 45 0 -1", 45},
      // The command name may hold spaces and parentheses.
      {"7 (a) b) (c) R 9 7 7", 9},
      {"8 (QtWebEngineProcess) S 1203 8 8", 1203},
      // An ended process waiting for its parent holds nothing.
      {"12 (x) Z 3 12 12", -1},
      {"5 (noclose S 1", -1},
      {"6 (x)", -1},
      {"", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(ProcRenderProcesses::parentOf(c.stat), c.parent) << c.stat;
}

TEST(ProcRenderProcessesText, KilobytesField) {
  const struct {
    std::string text;
    std::string key;
    std::optional<uint64_t> bytes;
  } cases[] = {
      {"Name:\tsh\nVmPeak:\t  9000 kB\nVmRSS:\t  1234 kB\n", "VmRSS", 1234 * 1024},
      {"VmRSS:\t0 kB\n", "VmRSS", 0},
      {"MemTotal:       16318236 kB\nMemFree: 1 kB\n", "MemTotal", uint64_t{16318236} * 1024},
      // Only a whole key at the start of a line.
      {"VmRSSx:\t5 kB\n", "VmRSS", std::nullopt},
      {"Name:\tVmRSS: 3 kB\n", "VmRSS", std::nullopt},
      {"VmRSS:\tlots\n", "VmRSS", std::nullopt},
      {"", "VmRSS", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ProcRenderProcesses::kilobytesField(c.text, c.key), c.bytes) << c.text;
}

// A shell started by this process, so that its processes lie below it or, once the shell has
// ended, outside it.
class Spawned {
 public:
  explicit Spawned(const std::string& script) {
    const char* argv[] = {"sh", "-c", script.c_str(), nullptr};
    if (posix_spawnp(&pid_, "sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
  }
  ~Spawned() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }
  // Waits for the shell's end; its exit status.
  int wait() {
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
};

// The pid a script wrote into `path`, waiting until it is there.
int64_t pidFrom(const std::string& path) {
  for (int i = 0; i < 200; ++i) {
    std::ifstream in(path);
    int64_t pid = 0;
    if (in >> pid && pid > 0) return pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

bool running(int64_t pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0; }

TEST(ProcRenderProcesses, MemoryOfProcessesBelowThisOneOnly) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string below = dir.filePath("below").toStdString(), outside = dir.filePath("outside").toStdString();
  // A grandchild (as a render process below the engine's zygote), and a process whose shell has
  // ended, so that it belongs to this process no more.
  Spawned parent("sleep 60 & echo $! > '" + below + "'; wait");
  Spawned gone("sleep 60 & echo $! > '" + outside + "'");
  ASSERT_GT(parent.pid(), 0);
  ASSERT_GT(gone.pid(), 0);
  const int64_t grandchild = pidFrom(below), orphan = pidFrom(outside);
  ASSERT_GT(grandchild, 0);
  ASSERT_GT(orphan, 0);
  gone.wait();

  ProcRenderProcesses processes;
  EXPECT_GT(processes.residentBytes(parent.pid()).value_or(0), 0u);
  EXPECT_GT(processes.residentBytes(grandchild).value_or(0), 0u);
  EXPECT_EQ(processes.residentBytes(orphan), std::nullopt);
  EXPECT_EQ(processes.residentBytes(getpid()), std::nullopt);
  EXPECT_EQ(processes.residentBytes(0), std::nullopt);

  EXPECT_FALSE(processes.kill(orphan));
  EXPECT_TRUE(running(orphan));
  ::kill(static_cast<pid_t>(orphan), SIGKILL);

  EXPECT_TRUE(processes.kill(grandchild));
  // The shell's wait returns once its child is gone.
  const int status = parent.wait();
  EXPECT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(processes.residentBytes(grandchild), std::nullopt);
  EXPECT_FALSE(processes.kill(grandchild));
}

TEST(ProcRenderProcesses, PhysicalMemoryIsTheSystemsTotal) {
  const uint64_t total = static_cast<uint64_t>(sysconf(_SC_PHYS_PAGES)) * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  const uint64_t read = ProcRenderProcesses().physicalMemory();
  EXPECT_NEAR(static_cast<double>(read), static_cast<double>(total), 1024.0 * 1024.0);
  EXPECT_EQ(ProcRenderProcesses(std::string("/nonexistent")).physicalMemory(), 0u);
}

}  // namespace
}  // namespace korvanta::platform

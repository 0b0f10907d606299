#pragma once

#include <cstdint>
#include <vector>

namespace korvanta::testing {

// The web engine's render processes below process `ancestor`, read from /proc: forked by the
// engine's zygote, they carry its command line, so they are the engine's processes whose parent
// is one too. Ended processes (zombies) are left out.
std::vector<int> renderProcessesBelow(int ancestor);
// VmRSS of process `pid` in bytes (0 when it is gone).
uint64_t residentBytes(int pid);

}  // namespace korvanta::testing

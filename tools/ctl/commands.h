#pragma once

#include <cstdio>

#include "ctl_options.h"

namespace korvanta::ctl {

enum ExitCode {
  kDone = 0,
  // A reply that cannot be used, or a file that cannot be written.
  kFailed = 1,
  kBadArguments = 2,
  kBrokerUnreachable = 3,
  kNoReply = 4,
};

// Runs the command of `options` against the broker: results go to `out`, errors to `err`.
// Returns the exit code.
int runCommand(const Options& options, std::FILE* out, std::FILE* err);

}  // namespace korvanta::ctl

// The entry point's choice of launch mode and the mapping of its outcome to an
// exit status and one line on standard error.
#pragma once

#include <string>
#include <vector>

namespace kestrova {

enum class LaunchMode { kShell, kVersion, kWorker, kApplyUpdate, kInvalid };

struct LaunchChoice {
  LaunchMode mode = LaunchMode::kInvalid;
  std::vector<std::string> args;  // the mode's own arguments
};

// `args` are the arguments after the program name. Matching is on whole,
// case-sensitive arguments.
LaunchChoice choose_launch(const std::vector<std::string>& args);

// Runs the chosen mode and returns the process exit status.
int run_launch(int argc, char** argv);

}  // namespace kestrova

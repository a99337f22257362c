// Running helper programs from tests and finding a test's own child
// processes by their arguments.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace kestrova::testing {

struct CommandResult {
  int status = -1;  // exit status, or -1 when it did not exit normally or did not start
  std::string out;
};
// Runs a program (looked up on PATH) from an argument vector, waits for it and
// collects its standard output.
CommandResult run_command(const std::vector<std::string>& argv);

// Processes whose parent is `parent` and that have `arg` as one whole
// argument (only a test's own children are ever looked at or signalled).
std::vector<pid_t> children_with_arg(pid_t parent, const std::string& arg);

}  // namespace kestrova::testing

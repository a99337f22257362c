// A program under test as a child of the test: started with environment
// changes and its standard error either shared with the test or in a log
// file; when dropped it is ended (SIGTERM, then SIGKILL after a few seconds)
// and reaped, and any "--miner-worker" child group it left is killed.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/spawn.h"

namespace kestrova::testing {

// Variables to set, or with nullopt to remove, over the test's environment.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

class Program {
 public:
  // Starts `command` (argv[0] is a path). Standard output is the test's;
  // standard error too, or `stderr_log` (truncated) when given. Throws when
  // the program cannot be started.
  Program(const std::vector<std::string>& command, const EnvChanges& env,
          const std::optional<std::filesystem::path>& stderr_log = std::nullopt);
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  pid_t pid() const { return child_.pid(); }
  // Waits for the exit and collects it; nullopt on time-out.
  std::optional<ExitStatus> wait_exit(std::chrono::milliseconds timeout);
  bool running();

 private:
  Child child_;
};

}  // namespace kestrova::testing

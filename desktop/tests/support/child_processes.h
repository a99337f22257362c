// Running programs from tests, on the product's own spawn: one-shot runs
// with their output collected, children whose output a test reads line by
// line, and finding a test's own child processes by their arguments or program.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/spawn.h"

namespace kestrova::testing {

struct ProgramRun {
  int status = -1;  // exit code, 128 + signal, or 127 when it could not start
  std::string out;
  std::string err;
};
// Runs argv[0] (looked up in PATH when it has no "/") with stdin on
// /dev/null, waits for it and collects its standard output and error.
ProgramRun run_program(const std::vector<std::string>& argv);

// Everything `fd` yields until end of file (or a read error).
std::string read_to_end(int fd);

// A child whose standard output the test reads.
class TestChild {
 public:
  // Runs argv[0] (through PATH) with stdin on /dev/null, stdout piped to us
  // and stderr inherited. Nothing when it cannot start.
  static std::optional<TestChild> start(const std::vector<std::string>& argv);
  TestChild(TestChild&&) noexcept = default;
  TestChild& operator=(TestChild&& other) noexcept;
  // SIGTERM, then SIGKILL if it lingers; always reaped.
  ~TestChild() { stop(); }

  // One line of its output without the line break; nothing at end of output
  // or when `timeout` passes first.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout);

 private:
  explicit TestChild(Child child) : child_(std::move(child)) {}
  void stop();
  Child child_;
  std::string buffered_;
};

// Processes whose parent is `parent` and that have `arg` as one whole
// argument (only a test's own children are ever looked at or signalled).
std::vector<pid_t> children_with_arg(pid_t parent, const std::string& arg);
// Processes whose parent is `parent` and whose argv[0] names `program` (its
// base name); zombies, which have no arguments left, are not among them.
std::vector<pid_t> children_running(pid_t parent, const std::string& program);

// Live (not zombie) processes of any parent whose initial environment holds
// an entry starting with `entry_prefix` ("NAME=value..."): how a test finds
// every process a stand-in started, wherever it went.
std::vector<pid_t> live_processes_with_env(const std::string& entry_prefix);

}  // namespace kestrova::testing

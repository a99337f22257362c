// Starting programs and waiting for them.
//
// This module is entirely passive: it spawns and waits; callers decide policy
// (how long to wait, whom to kill, what an exit means to them). A spawn takes
// its options as plain data and returns a Child that owns the process through
// a pidfd, so waiting is a poll on a descriptor and signals can never reach a
// process that merely reused the id.
//
// Every child starts with an empty signal mask, every signal at its default
// disposition and no descriptors but 0, 1 and 2, whatever the caller had set
// or left open: a started program never inherits the shell's state.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/unique_fd.h"

namespace kestrova {

// Where one of the child's standard descriptors comes from.
struct StdioAction {
  enum class Kind { kNull, kInherit, kFd, kPipe };
  Kind kind = Kind::kNull;
  int fd = -1;  // for kFd: duplicated onto the standard descriptor; still the caller's

  static StdioAction null() { return {Kind::kNull, -1}; }
  static StdioAction inherit() { return {Kind::kInherit, -1}; }
  static StdioAction from_fd(int fd) { return {Kind::kFd, fd}; }
  // A new pipe; the parent's end comes back in the Child.
  static StdioAction pipe() { return {Kind::kPipe, -1}; }
};

struct SpawnOptions {
  // The argument vector; args[0] is the program (a path, or a name to look up).
  std::vector<std::string> args;
  // Look args[0] up in PATH when it has no "/".
  bool search_path = false;
  // The whole environment ("NAME=value" entries) instead of the caller's.
  std::optional<std::vector<std::string>> environment;
  // Applied in order over that environment: a value sets or replaces the
  // variable, nullopt removes it.
  std::vector<std::pair<std::string, std::optional<std::string>>> env_changes;
  StdioAction in = StdioAction::null();
  StdioAction out = StdioAction::null();
  StdioAction err = StdioAction::null();
  // Empty: the caller's working directory.
  std::filesystem::path working_dir;
  // Lead a new process group whose id is the child's pid.
  bool new_process_group = false;
};

// How a reaped child ended.
struct ExitStatus {
  enum class Kind { kExited, kKilled };
  Kind kind = Kind::kExited;
  int value = 0;  // the exit code, or the signal that killed it

  static ExitStatus exited(int code) { return {Kind::kExited, code}; }
  static ExitStatus killed(int signal) { return {Kind::kKilled, signal}; }
  bool success() const { return kind == Kind::kExited && value == 0; }
  bool operator==(const ExitStatus&) const = default;
};

class Child {
 public:
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // A child not yet reaped (nor released) is sent SIGKILL (its whole group
  // when it leads one) and reaped: dropping the owner never leaves a process
  // or a zombie behind.
  ~Child();

  pid_t pid() const { return pid_; }
  bool leads_group() const { return leads_group_; }

  // The parent's ends of the pipes asked for (invalid otherwise). Take them
  // to read or write; closing one is how the child sees end of input.
  UniqueFd& in() { return in_; }
  UniqueFd& out() { return out_; }
  UniqueFd& err() { return err_; }
  const UniqueFd& in() const { return in_; }

  // Blocks in poll() on the pidfd until the child has ended or `deadline`
  // has passed; true once it has ended. Never reaps.
  bool wait_until(std::chrono::steady_clock::time_point deadline);
  // Whether the child has ended, without blocking and without reaping it: an
  // ended child stays a zombie, so its pid (and group id) stay reserved.
  Result<bool> has_exited();
  // Sends `signal` to the child itself.
  Status kill(int signal);
  // Sends `signal` to the child's process group. Only for a group leader that
  // has not been reaped (so the id is still this child's); an error otherwise.
  Status kill_group(int signal);
  // Waits for the end (blocking) and collects the child. Once reaped, the
  // status is kept and the handle no longer signals anything.
  Result<ExitStatus> reap();
  std::optional<ExitStatus> exit_status() const { return exit_status_; }
  // Gives up ownership without reaping: the caller (say, a GLib child watch)
  // now collects the process. Returns its pid.
  pid_t release();

 private:
  friend Result<Child> spawn(const SpawnOptions& options);
  Child(pid_t pid, UniqueFd pidfd, bool leads_group);

  pid_t pid_ = -1;
  UniqueFd pidfd_;
  bool leads_group_ = false;
  std::optional<ExitStatus> exit_status_;
  UniqueFd in_, out_, err_;
};

// Starts a child as `options` say. A program that cannot be started is an
// error naming it (args[0]) with the system's reason as its cause.
Result<Child> spawn(const SpawnOptions& options);

// This process's environment, as "NAME=value" entries.
std::vector<std::string> current_environment();

// Runs a program to its end and returns what it wrote on its standard output
// (`options.out` becomes a pipe). It must exit with 0 by `deadline`, writing
// at most `max_bytes`; otherwise an error ("Timed out", "File too large", or
// how it ended), and a child still running is killed with its group, when it
// leads one, and collected.
Result<std::string> run_captured(SpawnOptions options, std::chrono::steady_clock::time_point deadline,
                                 std::size_t max_bytes);

// The running program's path (/proc/self/exe): how it starts itself again,
// and where it finds what is installed beside it.
Result<std::filesystem::path> current_executable();

}  // namespace kestrova

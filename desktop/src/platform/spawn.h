// Starting programs and waiting for them.
//
// This module is entirely passive: it spawns and waits; callers decide policy
// (how long to wait, whom to kill, what an exit means to them). A spawn takes
// its options as plain data and returns a Child (platform/child.h) that owns
// the process through a pidfd, so waiting is a poll on a descriptor and
// signals can never reach a process that merely reused the id. Running a
// helper to its end for its output is platform/run_captured.h.
//
// Every child starts with an empty signal mask, every signal at its default
// disposition and no descriptors but 0, 1 and 2, whatever the caller had set
// or left open: a started program never inherits the shell's state.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/child.h"
#include "platform/error.h"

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

// Starts a child as `options` say. A program that cannot be started is the
// system's reason as an OS error about args[0], which Error::full_with_path() names.
Result<Child> spawn(const SpawnOptions& options);

// This process's environment, as "NAME=value" entries.
std::vector<std::string> current_environment();

// What to run to start the running program again: its own image, which
// stays the same file when the one at its path is replaced or removed.
inline constexpr char kRunningExecutable[] = "/proc/self/exe";

// The running program's path (where /proc/self/exe leads): where it finds
// what is installed beside it, at start-up.
Result<std::filesystem::path> current_executable();

// The program's own library folder, lib/kestrova beside its bin directory,
// where it finds its shell module and page bridge, installed or built.
Result<std::filesystem::path> installed_lib_dir();

}  // namespace kestrova

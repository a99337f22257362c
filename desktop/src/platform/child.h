// A started program owned through a pidfd: waiting is a poll on a
// descriptor, and a signal can never reach a process that merely reused the
// id. The owner is passive (it waits, signals and collects when told), but
// dropping it never leaves a process or a zombie behind.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>

#include "platform/error.h"
#include "platform/unique_fd.h"

namespace kestrova {

struct SpawnOptions;  // platform/spawn.h, which makes every Child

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

}  // namespace kestrova

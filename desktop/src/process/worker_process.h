// A started worker process and its process group (the real Worker): spawn
// with a parent link, non-blocking status, and confirmed termination of the
// whole group.
//
// The worker leads a new process group whose id is its pid. Its exit is only
// ever observed without reaping (waitid with WNOWAIT) until the group has been
// killed and confirmed empty: while the leader is unreaped its pid, and so the
// group id, cannot be handed to another process, so a kill of the group can
// never reach a stranger.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/spawn.h"
#include "process/proc_stat.h"
#include "process/worker_handle.h"

namespace kestrova {

// Whether any live member of the process group is left.
using GroupScan = std::function<Result<bool>(pid_t pgid)>;

class WorkerProcess final : public Worker {
 public:
  // Takes a child that leads its own group, with its stdin pipe as the
  // parent link.
  explicit WorkerProcess(Child child) : child_(std::move(child)) {}
  WorkerProcess(WorkerProcess&& other) noexcept;
  WorkerProcess& operator=(WorkerProcess&& other) noexcept;
  WorkerProcess(const WorkerProcess&) = delete;
  WorkerProcess& operator=(const WorkerProcess&) = delete;
  // Always runs terminate (result ignored).
  ~WorkerProcess() override;

  pid_t pid() const { return child_.pid(); }
  // Non-blocking: kExited once the child has ended (it stays unreaped until
  // terminate_worker); a failing wait counts as kRunning. Once terminate_worker
  // has sent its kill, kExited also needs the group to be empty (one /proc
  // scan; a failing scan counts as kRunning), so a handle whose end was not
  // confirmed keeps counting as running while a member lives on.
  WorkerState poll() override;
  // terminate_worker with the /proc scan (process_group_alive).
  Status terminate() override;
  // How the child ended, once terminate_worker has reaped it: the worker
  // mode's exit status, which only its tests look at.
  std::optional<ExitStatus> wait_status() const { return child_.exit_status(); }

 private:
  friend Status terminate_worker(WorkerProcess& worker, const GroupScan& group_alive);
  Child child_;
  bool killed_ = false;
};

// Starts `args` (args[0] is the program's path; no shell, no PATH lookup)
// with the caller's environment plus `extra_env` (replacing variables of the
// same name), as the leader of a new process group, with stdin on a pipe
// whose write end the handle keeps and stdout/stderr on /dev/null, then
// writes the handshake byte into the pipe. A failed write terminates the new
// process and is the error.
Result<WorkerProcess> spawn_worker_process(
    const std::vector<std::string>& args,
    const std::vector<std::pair<std::string, std::string>>& extra_env);

inline constexpr const char* kTerminationNotConfirmed = "Miner termination not confirmed";

// Closes the parent link, sends SIGKILL to the group (only while the leader is
// unreaped), then waits up to 5 s until the leader has ended and
// `group_alive` finds no live member of its group; reaps it then. Otherwise
// "Miner termination not confirmed" (the leader stays unreaped, so a later
// call may kill the group again). Safe to call again after success.
Status terminate_worker(WorkerProcess& worker, const GroupScan& group_alive);

}  // namespace kestrova

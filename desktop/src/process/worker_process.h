// A started worker process and everything it started (the real Worker):
// spawn with a parent link, non-blocking status, and confirmed termination of
// the whole tree.
//
// The worker leads a new process group whose id is its pid, and is a child
// subreaper: while it lives, every process its miner starts stays below it
// by parent links, also one that left the group or the session or lost its
// parent. The tree of a session is the worker's descendants, the members of
// its group and their descendants, and every process seen in the tree
// before (one orphaned when the worker died is adopted by the shell, a
// subreaper too, and is known by its id and start time). Its exit is only
// ever observed without reaping (waitid with WNOWAIT) until the tree has been
// killed and confirmed gone: while the leader is unreaped its pid, and so the
// group id, cannot be handed to another process, so a kill of the group can
// never reach a stranger; every other signal goes through a pidfd checked
// against the start time seen.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <set>

#include "platform/error.h"
#include "platform/process_tree.h"
#include "platform/spawn.h"
#include "process/proc_stat.h"
#include "process/worker_handle.h"

namespace kestrova {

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
  // terminate_worker); a failing wait counts as kRunning. While it runs, each
  // poll (at most one a second) notes the tree as /proc shows it, so what its miner started is still
  // known should the worker die unasked. Once terminate_worker has sent its
  // kill, kExited also needs the whole tree to be gone (one /proc scan; a
  // failing scan counts as kRunning), so a handle whose end was not confirmed
  // keeps counting as running while a member lives on.
  WorkerState poll() override;
  // terminate_worker with the real /proc scan (read_proc_table).
  Status terminate() override;
  // How the child ended, once terminate_worker has reaped it: the worker
  // mode's exit status, which only its tests look at.
  std::optional<ExitStatus> wait_status() const { return child_.exit_status(); }

 private:
  friend Status terminate_worker(WorkerProcess& worker, const ProcScan& scan);
  // The session's processes in `table`; each is noted as seen.
  ProcTable tree(const ProcTable& table);
  Child child_;
  bool killed_ = false;
  // Processes seen in the tree, by id and start time: the ones a dead
  // worker's orphans are still known by.
  std::set<ProcId> seen_;
  std::chrono::steady_clock::time_point last_noted_{};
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

// Closes the parent link, freezes the worker's tree with SIGSTOP (so that
// nothing in it can start another process meanwhile), kills its members
// outside the group with SIGKILL, then the group (only while the leader is
// unreaped: the miner and the worker die at once, so the worker writes
// nothing more). Then waits up to 5 s, with `scan` reading the process table,
// until the leader has ended and no live member of the tree is left, killing
// on sight any member outside the group that shows up late, and collects the
// tree's orphans that this process adopted; reaps the leader then. Otherwise
// "Miner termination not confirmed" (the leader stays unreaped, so a later
// call may kill the group again). Safe to call again after success.
Status terminate_worker(WorkerProcess& worker, const ProcScan& scan);

}  // namespace kestrova

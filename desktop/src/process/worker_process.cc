#include "process/worker_process.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/parent_link.h"

namespace kestrova {
namespace {

constexpr std::chrono::seconds kConfirmDeadline{5};
// Between scans of a group whose leader has ended but whose members still show.
constexpr std::chrono::milliseconds kGroupRescan{10};

Result<bool> scan_proc(pid_t pgid) { return process_group_alive(pgid); }

}  // namespace

WorkerProcess::WorkerProcess(WorkerProcess&& other) noexcept
    : child_(std::move(other.child_)), killed_(std::exchange(other.killed_, false)) {}

WorkerProcess& WorkerProcess::operator=(WorkerProcess&& other) noexcept {
  if (this != &other) {
    if (pid() > 0) (void)terminate();
    child_ = std::move(other.child_);
    killed_ = std::exchange(other.killed_, false);
  }
  return *this;
}

WorkerProcess::~WorkerProcess() {
  if (pid() <= 0) return;
  (void)terminate();
  if (child_.exit_status()) return;
  // The handle is going away: collect a leader that has ended even when its
  // group could not be confirmed empty, so no zombie is left behind. One that
  // has not ended after SIGKILL is left as it is rather than waited for here.
  Result<bool> exited = child_.has_exited();
  if (exited.ok() && *exited) {
    (void)child_.reap();
  } else {
    (void)child_.release();
  }
}

WorkerState WorkerProcess::poll() {
  if (pid() <= 0 || child_.exit_status()) return WorkerState::kExited;
  Result<bool> exited = child_.has_exited();
  if (!exited.ok() || !*exited) return WorkerState::kRunning;
  if (!killed_) return WorkerState::kExited;
  Result<bool> alive = process_group_alive(pid());
  return alive.ok() && !*alive ? WorkerState::kExited : WorkerState::kRunning;
}

Status WorkerProcess::terminate() { return terminate_worker(*this, scan_proc); }

Status terminate_worker(WorkerProcess& worker, const GroupScan& group_alive) {
  Child& child = worker.child_;
  child.in().reset();
  // Already collected after its group was confirmed empty: the id may belong
  // to someone else by now, so it is never signalled again.
  if (child.pid() <= 0 || child.exit_status()) return Status::Ok();
  (void)child.kill_group(SIGKILL);
  worker.killed_ = true;

  const auto deadline = std::chrono::steady_clock::now() + kConfirmDeadline;
  if (!child.wait_until(deadline)) return Error(kTerminationNotConfirmed);
  // The leader has ended. The other members got the same SIGKILL but are not
  // our children, so there is no pidfd to wait on for them: /proc is the only
  // way to see them go, and a member may still be dying when first looked at.
  // Hence a few rescans, bounded by the same deadline.
  for (;;) {
    Result<bool> alive = group_alive(child.pid());
    if (!alive.ok()) return alive.error();
    if (!*alive) break;
    // The leader stays unreaped, so a later attempt may still kill the group.
    if (std::chrono::steady_clock::now() >= deadline) return Error(kTerminationNotConfirmed);
    std::this_thread::sleep_for(kGroupRescan);
  }
  Result<ExitStatus> status = child.reap();
  if (!status.ok()) return status.error();
  return Status::Ok();
}

Result<WorkerProcess> spawn_worker_process(
    const std::vector<std::string>& args,
    const std::vector<std::pair<std::string, std::string>>& extra_env) {
  SpawnOptions options;
  options.args = args;
  for (const auto& [name, value] : extra_env) options.env_changes.emplace_back(name, value);
  options.in = StdioAction::pipe();
  options.new_process_group = true;
  Result<Child> child = spawn(options);
  if (!child.ok()) return child.error();
  const int link_fd = child->in().get();
  WorkerProcess worker(std::move(*child));
  // On failure the handle is dropped here, which terminates the new group.
  Status written = send_handshake(link_fd);
  if (!written.ok()) return written.error();
  return worker;
}

}  // namespace kestrova

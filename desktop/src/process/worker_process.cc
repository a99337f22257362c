#include "process/worker_process.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/parent_link.h"

namespace kestrova {
namespace {

constexpr std::chrono::seconds kConfirmDeadline{5};
// Between scans of a tree whose leader has ended but whose members still show.
constexpr std::chrono::milliseconds kTreeRescan{10};
// How often a running worker's tree is noted (a scan of /proc takes a few
// milliseconds).
constexpr std::chrono::seconds kNoteInterval{1};

Result<ProcTable> scan_proc() { return read_proc_table(); }

bool any_live(const ProcTable& table) {
  return std::any_of(table.begin(), table.end(), [](const ProcEntry& e) { return e.live(); });
}

}  // namespace

WorkerProcess::WorkerProcess(WorkerProcess&& other) noexcept
    : child_(std::move(other.child_)),
      killed_(std::exchange(other.killed_, false)),
      seen_(std::exchange(other.seen_, {})),
      last_noted_(other.last_noted_) {}

WorkerProcess& WorkerProcess::operator=(WorkerProcess&& other) noexcept {
  if (this != &other) {
    if (pid() > 0) (void)terminate();
    child_ = std::move(other.child_);
    killed_ = std::exchange(other.killed_, false);
    seen_ = std::exchange(other.seen_, {});
    last_noted_ = other.last_noted_;
  }
  return *this;
}

WorkerProcess::~WorkerProcess() {
  if (pid() <= 0) return;
  (void)terminate();
  if (child_.exit_status()) return;
  // The handle is going away: collect a leader that has ended even when its
  // tree could not be confirmed gone, so no zombie is left behind. One that
  // has not ended after SIGKILL is left as it is rather than waited for here.
  Result<bool> exited = child_.has_exited();
  if (exited.ok() && *exited) {
    (void)child_.reap();
  } else {
    (void)child_.release();
  }
}

ProcTable WorkerProcess::tree(const ProcTable& table) {
  const pid_t leader = pid();
  // The worker's own line (and the leader zombie) is the child handle's business.
  std::vector<pid_t> lineage{leader};
  std::vector<pid_t> group;
  ProcTable members;
  std::set<pid_t> taken;
  auto take = [&](const ProcEntry& entry) {
    if (entry.pid != leader && taken.insert(entry.pid).second) members.push_back(entry);
  };
  for (const ProcEntry& entry : table) {
    if (entry.pid == leader) continue;
    const bool noted = seen_.count(entry.id()) != 0;
    if (entry.stat.pgrp == leader) group.push_back(entry.pid);
    if (noted) lineage.push_back(entry.pid);
    if (noted || entry.stat.pgrp == leader) take(entry);
  }
  // Descendants of group members count too, but only the worker's own line
  // is noted: a stranger that joined the group is killed with it, never
  // collected as if it were an orphan of the session.
  for (const ProcEntry& entry : descendants_of(table, lineage)) {
    seen_.insert(entry.id());
    take(entry);
  }
  for (const ProcEntry& entry : descendants_of(table, group)) take(entry);
  // What the table no longer shows cannot come back under the same start time.
  std::set<ProcId> shown;
  for (const ProcEntry& entry : table) shown.insert(entry.id());
  std::erase_if(seen_, [&](const ProcId& id) { return !shown.count(id); });
  return members;
}

WorkerState WorkerProcess::poll() {
  if (pid() <= 0 || child_.exit_status()) return WorkerState::kExited;
  Result<bool> exited = child_.has_exited();
  if (!exited.ok()) return WorkerState::kRunning;
  if (!*exited) {
    // The page and the tick poll several times a second; one look a second
    // at the tree is enough.
    const auto now = std::chrono::steady_clock::now();
    if (now - last_noted_ >= kNoteInterval) {
      if (Result<ProcTable> table = scan_proc(); table.ok()) (void)tree(*table);
      last_noted_ = now;
    }
    return WorkerState::kRunning;
  }
  if (!killed_) return WorkerState::kExited;
  Result<ProcTable> table = scan_proc();
  return table.ok() && !any_live(tree(*table)) ? WorkerState::kExited : WorkerState::kRunning;
}

Status WorkerProcess::terminate() { return terminate_worker(*this, scan_proc); }

Status terminate_worker(WorkerProcess& worker, const ProcScan& scan) {
  Child& child = worker.child_;
  child.in().reset();
  // Already collected after its tree was confirmed gone: the id may belong
  // to someone else by now, so it is never signalled again.
  if (child.pid() <= 0 || child.exit_status()) return Status::Ok();
  const pid_t leader = child.pid();
  const auto deadline = std::chrono::steady_clock::now() + kConfirmDeadline;
  auto outside_group = [leader](const ProcEntry& e) { return e.stat.pgrp != leader; };

  // The closed link also makes the worker's watchdog end the tree from
  // inside; both ways end in the same kills.
  Result<ProcTable> frozen = freeze_and_kill(
      scan, [&worker](const ProcTable& table) { return worker.tree(table); }, deadline,
      outside_group);
  (void)child.kill_group(SIGKILL);
  worker.killed_ = true;
  if (!frozen.ok()) return frozen.error();

  // The members were sent SIGKILL but most are not our children, so there is
  // no pidfd to wait on for them: /proc is the only way to see them go, and
  // a member may still be dying when first looked at. Hence rescans, bounded
  // by the same deadline.
  const pid_t self = ::getpid();
  bool leader_ended = false;
  for (;;) {
    // Waiting on the leader is the pause between scans until it has ended.
    if (!leader_ended)
      leader_ended = child.wait_until(std::min(deadline, std::chrono::steady_clock::now() + kTreeRescan));
    Result<ProcTable> table = scan();
    if (!table.ok()) return table.error();
    ProcTable members = worker.tree(*table);
    for (const ProcEntry& entry : members) {
      // The group was sent its kill once; anything else of the tree that is
      // still up was started too late for the freeze.
      if (entry.live() && outside_group(entry)) (void)signal_exactly(entry, SIGKILL);
      // Orphans of the tree that this process adopted: nobody else waits for them.
      if (!entry.live() && entry.stat.ppid == self && worker.seen_.count(entry.id()))
        (void)reap_exactly(entry);
    }
    if (leader_ended && !any_live(members)) break;
    // The leader stays unreaped, so a later attempt may still kill the group.
    if (std::chrono::steady_clock::now() >= deadline) return Error(kTerminationNotConfirmed);
    if (leader_ended) std::this_thread::sleep_for(kTreeRescan);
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

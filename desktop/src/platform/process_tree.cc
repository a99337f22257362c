#include "platform/process_tree.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
// glibc 2.36 declares these without C linkage for C++.
extern "C" {
#include <sys/pidfd.h>
}

#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>
#include <thread>

#include "platform/unique_fd.h"

namespace kestrova {
namespace {

// Between scans of a tree that is still going.
constexpr std::chrono::milliseconds kRescan{10};

// A pidfd for the process `entry` names, or none when the id has moved on.
// The descriptor is opened first and the start time read after: if the line
// still shows the one seen, no other process can have held the id in between.
UniqueFd open_exactly(const ProcEntry& entry) {
  UniqueFd pidfd(::pidfd_open(entry.pid, 0));
  if (!pidfd) return {};
  std::optional<ProcStat> now = read_proc_stat(entry.pid);
  if (!now || now->start_time != entry.stat.start_time) return {};
  return pidfd;
}

}  // namespace

Status become_child_subreaper() {
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0) return Error::from_errno(errno);
  return Status::Ok();
}

ProcTable descendants_of(const ProcTable& table, const std::vector<pid_t>& roots) {
  std::multimap<pid_t, const ProcEntry*> children;
  for (const ProcEntry& entry : table) children.emplace(entry.stat.ppid, &entry);
  ProcTable found;
  std::vector<pid_t> frontier = roots;
  std::set<pid_t> visited(roots.begin(), roots.end());
  while (!frontier.empty()) {
    std::vector<pid_t> next;
    for (pid_t parent : frontier) {
      auto [first, last] = children.equal_range(parent);
      for (auto it = first; it != last; ++it) {
        // A loop of parent links cannot happen in one moment's table, but a
        // table read over time may show one.
        if (!visited.insert(it->second->pid).second) continue;
        found.push_back(*it->second);
        next.push_back(it->second->pid);
      }
    }
    frontier = std::move(next);
  }
  return found;
}

bool signal_exactly(const ProcEntry& entry, int signal) {
  UniqueFd pidfd = open_exactly(entry);
  return pidfd && ::pidfd_send_signal(pidfd.get(), signal, nullptr, 0) == 0;
}

bool reap_exactly(const ProcEntry& entry) {
  UniqueFd pidfd = open_exactly(entry);
  if (!pidfd) return false;
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PIDFD, static_cast<id_t>(pidfd.get()), &info, WEXITED | WNOHANG) == 0)
      return info.si_pid != 0;
    if (errno != EINTR) return false;
  }
}

Result<ProcTable> freeze_and_kill(const ProcScan& scan, const TreeMembers& members,
                                  std::chrono::steady_clock::time_point deadline,
                                  const std::function<bool(const ProcEntry&)>& kill_now) {
  ProcTable seen;
  std::set<ProcId> stopped;
  std::optional<Error> failed;
  for (;;) {
    Result<ProcTable> table = scan();
    if (!table.ok()) {
      failed = table.error();
      break;
    }
    bool grew = false;
    for (const ProcEntry& entry : members(*table)) {
      if (!stopped.insert(entry.id()).second) continue;
      seen.push_back(entry);
      if (!entry.live()) continue;
      grew = true;
      (void)signal_exactly(entry, SIGSTOP);
    }
    if (!grew || std::chrono::steady_clock::now() >= deadline) break;
  }
  // Even after a failed scan: nothing stopped here is left stopped and alive.
  for (const ProcEntry& entry : seen)
    if (entry.live() && kill_now(entry)) (void)signal_exactly(entry, SIGKILL);
  if (failed) return *failed;
  return seen;
}

Status end_own_descendants(std::chrono::steady_clock::time_point deadline) {
  const pid_t self = ::getpid();
  auto below_self = [self](const ProcTable& table) { return descendants_of(table, {self}); };
  Result<ProcTable> seen = freeze_and_kill(
      [] { return read_proc_table(); }, below_self, deadline, [](const ProcEntry&) { return true; });
  if (!seen.ok()) return seen.error();
  for (;;) {
    // Every child left is one of the tree's: collect whatever has ended.
    siginfo_t info{};
    while (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG) == 0 && info.si_pid != 0) info = {};
    Result<ProcTable> table = read_proc_table();
    if (!table.ok()) return table.error();
    ProcTable left = below_self(*table);
    if (left.empty()) return Status::Ok();
    if (std::chrono::steady_clock::now() >= deadline) return Error("Descendants still running");
    // One born after the freeze (none should be) is killed on sight.
    for (const ProcEntry& entry : left)
      if (entry.live()) (void)signal_exactly(entry, SIGKILL);
    std::this_thread::sleep_for(kRescan);
  }
}

}  // namespace kestrova

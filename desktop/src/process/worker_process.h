// A started worker process and its process group: spawn with a parent link,
// non-blocking status, and confirmed termination of the whole group.
//
// The worker leads a new process group whose id is its pid. Its exit is only
// ever observed without reaping (waitid with WNOWAIT) until the group has been
// killed and confirmed empty: while the leader is unreaped its pid, and so the
// group id, cannot be handed to another process, so a kill of the group can
// never reach a stranger.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/unique_fd.h"

namespace kestrova {

enum class WorkerState { kRunning, kExited };

class WorkerProcess {
 public:
  // Takes ownership of a child `pid` that leads its own group, and of the
  // write end of its parent link.
  WorkerProcess(pid_t pid, UniqueFd link);
  WorkerProcess(WorkerProcess&& other) noexcept;
  WorkerProcess& operator=(WorkerProcess&& other) noexcept;
  WorkerProcess(const WorkerProcess&) = delete;
  WorkerProcess& operator=(const WorkerProcess&) = delete;
  // Always runs terminate_worker (result ignored).
  ~WorkerProcess();

  pid_t pid() const { return pid_; }
  bool link_open() const { return link_.valid(); }
  // Non-blocking: kExited once the child has ended (it stays unreaped until
  // terminate_worker); a failing wait counts as kRunning. Once terminate_worker
  // has sent its kill, kExited also needs the group to be empty (one /proc
  // scan; a failing scan counts as kRunning), so a handle whose end was not
  // confirmed keeps counting as running while a member lives on.
  WorkerState poll();
  // The wait status once the child has been reaped by terminate_worker.
  std::optional<int> wait_status() const { return reaped_status_; }

 private:
  friend Status terminate_worker(WorkerProcess& worker);
  pid_t pid_ = -1;
  UniqueFd link_;
  bool killed_ = false;
  std::optional<int> reaped_status_;
};

// Starts `exe` with `args` (an argument vector, no shell; args[0] is the
// program name) and the caller's environment plus `extra_env` (replacing
// variables of the same name), as the leader of a new process group, with
// stdin on a pipe whose write end the handle keeps and stdout/stderr on
// /dev/null, then writes the handshake byte into the pipe. A failed write
// terminates the new process and is the error.
Result<WorkerProcess> spawn_worker_process(
    const std::filesystem::path& exe, const std::vector<std::string>& args,
    const std::vector<std::pair<std::string, std::string>>& extra_env);

inline constexpr const char* kTerminationNotConfirmed = "Miner termination not confirmed";

// Closes the parent link, sends SIGKILL to the group (only while the leader is
// unreaped), then waits up to 5 s (50 ms polls) until the leader has ended and
// no live member of its group remains; reaps it then. Otherwise "Miner
// termination not confirmed" (the leader stays unreaped, so a later call may
// kill the group again). Safe to call again after success.
Status terminate_worker(WorkerProcess& worker);

// Whether any live, non-zombie process has process group `pgid`, from /proc.
// A listing that fails part-way is that error, never a "no".
Result<bool> process_group_alive(pid_t pgid);

// The same with the listing's reader given (readdir in the one above): it
// returns the next entry, or nullptr at the end, or nullptr with errno set
// when the listing fails.
using ProcEntryReader = std::function<struct dirent*(DIR*)>;
Result<bool> process_group_alive(pid_t pgid, const ProcEntryReader& next_entry);

// The fields of a /proc/<pid>/stat line that the group scan needs.
struct ProcStat {
  std::string state;  // e.g. "R", "S", "Z"
  pid_t pgrp = 0;
};
// Fields are taken after the last ")" (the name may hold spaces and
// parentheses). nullopt when there is no ")", fewer than three fields follow,
// or the group field is not a signed 32-bit decimal number.
std::optional<ProcStat> parse_proc_stat(std::string_view text);

// The running program's path (/proc/self/exe).
Result<std::filesystem::path> current_executable();

}  // namespace kestrova

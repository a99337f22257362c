#include "process/worker_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <map>

#include "platform/build_config.h"
#include "platform/spawn_owners.h"

extern char** environ;

namespace kestrova {
namespace {

constexpr std::chrono::seconds kConfirmDeadline{5};
constexpr std::chrono::milliseconds kPollInterval{50};

// Sleeps the whole interval, continuing after a signal for the time left.
void sleep_for(std::chrono::milliseconds interval) {
  struct timespec left {};
  left.tv_sec = static_cast<time_t>(interval.count() / 1000);
  left.tv_nsec = static_cast<long>((interval.count() % 1000) * 1000000);
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

// Whether the child has ended, without reaping it.
Result<bool> exited_unreaped(pid_t pid) {
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0)
      return info.si_pid == pid;
    if (errno != EINTR) return Error::from_errno(errno);
  }
}

Result<int> reap(pid_t pid) {
  int status = 0;
  for (;;) {
    if (::waitpid(pid, &status, 0) == pid) return status;
    if (errno != EINTR) return Error::from_errno(errno);
  }
}

// Writes one byte without letting a closed pipe raise SIGPIPE in this process:
// the signal is blocked for this thread and a pending one is consumed.
Status write_handshake(int fd) {
  sigset_t pipe_set, old_set;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
  const unsigned char byte = build::kHandshakeByte;
  ssize_t n;
  int err = 0;
  do {
    n = ::write(fd, &byte, 1);
  } while (n < 0 && errno == EINTR);
  if (n < 0) err = errno;
  if (err == EPIPE && !was_pending) {
    struct timespec zero {};
    while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
  if (n == 1) return Status::Ok();
  if (n < 0) return Error::from_errno(err);
  return Error("Could not write the handshake byte");
}

std::vector<std::string> merged_environment(
    const std::vector<std::pair<std::string, std::string>>& extra) {
  std::map<std::string, std::string> overrides(extra.begin(), extra.end());
  std::vector<std::string> env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    std::string_view name = text.substr(0, text.find('='));
    if (overrides.count(std::string(name)) != 0) continue;
    env.emplace_back(text);
  }
  for (const auto& [name, value] : extra) env.push_back(name + "=" + value);
  return env;
}

}  // namespace

WorkerProcess::WorkerProcess(pid_t pid, UniqueFd link) : pid_(pid), link_(std::move(link)) {}

WorkerProcess::WorkerProcess(WorkerProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      link_(std::move(other.link_)),
      killed_(std::exchange(other.killed_, false)),
      reaped_status_(std::exchange(other.reaped_status_, std::nullopt)) {}

WorkerProcess& WorkerProcess::operator=(WorkerProcess&& other) noexcept {
  if (this != &other) {
    if (pid_ > 0) (void)terminate_worker(*this);
    pid_ = std::exchange(other.pid_, -1);
    link_ = std::move(other.link_);
    killed_ = std::exchange(other.killed_, false);
    reaped_status_ = std::exchange(other.reaped_status_, std::nullopt);
  }
  return *this;
}

WorkerProcess::~WorkerProcess() {
  if (pid_ <= 0) return;
  (void)terminate_worker(*this);
  // The handle is going away: collect a leader that has ended even when its
  // group could not be confirmed empty, so no zombie is left behind.
  if (!reaped_status_) {
    int status = 0;
    (void)::waitpid(pid_, &status, WNOHANG);
  }
}

WorkerState WorkerProcess::poll() {
  if (pid_ <= 0 || reaped_status_) return WorkerState::kExited;
  Result<bool> exited = exited_unreaped(pid_);
  if (!exited.ok() || !*exited) return WorkerState::kRunning;
  if (!killed_) return WorkerState::kExited;
  Result<bool> alive = process_group_alive(pid_);
  return alive.ok() && !*alive ? WorkerState::kExited : WorkerState::kRunning;
}

Status terminate_worker(WorkerProcess& worker) {
  worker.link_.reset();
  if (worker.pid_ <= 0 || worker.reaped_status_) {
    // Already collected after its group was confirmed empty; the id may
    // belong to someone else by now, so it is never signalled again.
    return Status::Ok();
  }
  const pid_t pid = worker.pid_;
  // The leader is unreaped here, so -pid is still this worker's group.
  (void)::kill(-pid, SIGKILL);
  worker.killed_ = true;

  const auto deadline = std::chrono::steady_clock::now() + kConfirmDeadline;
  Result<bool> exited = exited_unreaped(pid);
  if (!exited.ok()) return exited.error();
  bool group_empty = false;
  for (;;) {
    if (*exited) {
      Result<bool> alive = process_group_alive(pid);
      if (!alive.ok()) return alive.error();
      if (!*alive) {
        group_empty = true;
        break;
      }
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    sleep_for(kPollInterval);
    exited = exited_unreaped(pid);
    if (!exited.ok()) return exited.error();
  }
  if (!group_empty) {
    exited = exited_unreaped(pid);
    if (!exited.ok()) return exited.error();
    if (!*exited) return Error(kTerminationNotConfirmed);
    Result<bool> alive = process_group_alive(pid);
    if (!alive.ok()) return alive.error();
    // The leader stays unreaped, so a later attempt may still kill the group.
    if (*alive) return Error(kTerminationNotConfirmed);
  }
  Result<int> status = reap(pid);
  if (!status.ok()) return status.error();
  worker.reaped_status_ = *status;
  return Status::Ok();
}

Result<WorkerProcess> spawn_worker_process(
    const std::filesystem::path& exe, const std::vector<std::string>& args,
    const std::vector<std::pair<std::string, std::string>>& extra_env) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return Error::from_errno(errno);
  UniqueFd read_end(ends[0]);
  UniqueFd write_end(ends[1]);

  SpawnActions actions;
  posix_spawn_file_actions_adddup2(&actions.value, read_end.get(), STDIN_FILENO);
  posix_spawn_file_actions_addopen(&actions.value, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions.value, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

  SpawnAttributes attributes;
  sigset_t empty, all;
  sigemptyset(&empty);
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  posix_spawnattr_setflags(&attributes.value,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&attributes.value, 0);
  posix_spawnattr_setsigmask(&attributes.value, &empty);
  posix_spawnattr_setsigdefault(&attributes.value, &all);

  std::vector<std::string> argv_texts = args;
  if (argv_texts.empty()) argv_texts.push_back(exe.string());
  std::vector<char*> argv = pointers(argv_texts);
  std::vector<std::string> env_texts = merged_environment(extra_env);
  std::vector<char*> envp = pointers(env_texts);

  pid_t pid = -1;
  int err = ::posix_spawn(&pid, exe.c_str(), &actions.value, &attributes.value, argv.data(),
                          envp.data());
  if (err != 0) return Error::from_errno(err);
  read_end.reset();

  const int link_fd = write_end.get();
  WorkerProcess worker(pid, std::move(write_end));
  if (!worker.link_open()) return Error("missing parent pipe");
  // On failure the handle is dropped here, which terminates the new group.
  Status written = write_handshake(link_fd);
  if (!written.ok()) return written.error();
  return worker;
}

Result<std::filesystem::path> current_executable() {
  std::error_code ec;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return Error::from_errno(ec.value());
  return path;
}

}  // namespace kestrova

#include "platform/spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
// glibc 2.36 declares these without C linkage for C++.
extern "C" {
#include <sys/pidfd.h>
}

#include <cerrno>
#include <string>

#include "platform/fd_io.h"

extern char** environ;

namespace kestrova {
namespace {

using Clock = std::chrono::steady_clock;

// Owners for posix_spawn's attribute objects, released on every path.
struct FileActions {
  posix_spawn_file_actions_t value;
  FileActions() { posix_spawn_file_actions_init(&value); }
  ~FileActions() { posix_spawn_file_actions_destroy(&value); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
};

struct Attributes {
  posix_spawnattr_t value;
  Attributes() { posix_spawnattr_init(&value); }
  ~Attributes() { posix_spawnattr_destroy(&value); }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
};

// Pointers into `texts` (which must outlive them), then a null pointer.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

std::string_view name_of(std::string_view entry) { return entry.substr(0, entry.find('=')); }

std::vector<std::string> environment_for(const SpawnOptions& options) {
  std::vector<std::string> env;
  env = options.environment ? *options.environment : current_environment();
  for (const auto& change : options.env_changes) {
    const std::string& name = change.first;
    std::erase_if(env, [&](const std::string& entry) { return name_of(entry) == name; });
    if (change.second) env.push_back(name + "=" + *change.second);
  }
  return env;
}

// One standard descriptor's action. For a pipe, the child's end goes to
// `child_end` (closed by the caller once the child has it) and the parent's
// to `parent_end`.
Status add_stdio(FileActions& actions, const StdioAction& action, int target,
                 UniqueFd& child_end, UniqueFd& parent_end) {
  switch (action.kind) {
    case StdioAction::Kind::kInherit:
      return Status::Ok();
    case StdioAction::Kind::kNull:
      posix_spawn_file_actions_addopen(&actions.value, target, "/dev/null",
                                       target == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
      return Status::Ok();
    case StdioAction::Kind::kFd:
      posix_spawn_file_actions_adddup2(&actions.value, action.fd, target);
      return Status::Ok();
    case StdioAction::Kind::kPipe: {
      int ends[2];
      if (::pipe2(ends, O_CLOEXEC) != 0) return Error::from_errno(errno);
      const bool child_reads = target == STDIN_FILENO;
      child_end.reset(child_reads ? ends[0] : ends[1]);
      parent_end.reset(child_reads ? ends[1] : ends[0]);
      posix_spawn_file_actions_adddup2(&actions.value, child_end.get(), target);
      return Status::Ok();
    }
  }
  return Status::Ok();
}

ExitStatus classify(const siginfo_t& info) {
  if (info.si_code == CLD_EXITED) return ExitStatus::exited(info.si_status);
  return ExitStatus::killed(info.si_status);
}

}  // namespace

Child::Child(pid_t pid, UniqueFd pidfd, bool leads_group)
    : pid_(pid), pidfd_(std::move(pidfd)), leads_group_(leads_group) {}

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::move(other.pidfd_)),
      leads_group_(std::exchange(other.leads_group_, false)),
      exit_status_(std::exchange(other.exit_status_, std::nullopt)),
      in_(std::move(other.in_)),
      out_(std::move(other.out_)),
      err_(std::move(other.err_)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    Child old(std::move(*this));
    pid_ = std::exchange(other.pid_, -1);
    pidfd_ = std::move(other.pidfd_);
    leads_group_ = std::exchange(other.leads_group_, false);
    exit_status_ = std::exchange(other.exit_status_, std::nullopt);
    in_ = std::move(other.in_);
    out_ = std::move(other.out_);
    err_ = std::move(other.err_);
  }
  return *this;
}

Child::~Child() {
  if (pid_ <= 0 || exit_status_) return;
  if (leads_group_) {
    (void)kill_group(SIGKILL);
  } else {
    (void)kill(SIGKILL);
  }
  (void)reap();
}

bool Child::wait_until(Clock::time_point deadline) {
  if (pid_ <= 0 || exit_status_) return true;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now());
    if (left.count() < 0) left = std::chrono::nanoseconds(0);
    struct timespec timeout {};
    timeout.tv_sec = static_cast<time_t>(left.count() / 1'000'000'000);
    timeout.tv_nsec = static_cast<long>(left.count() % 1'000'000'000);
    struct pollfd pfd = {pidfd_.get(), POLLIN, 0};
    int ready = ::ppoll(&pfd, 1, &timeout, nullptr);
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) return false;
  }
}

Result<bool> Child::has_exited() {
  if (pid_ <= 0 || exit_status_) return true;
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PIDFD, static_cast<id_t>(pidfd_.get()), &info,
                 WEXITED | WNOHANG | WNOWAIT) == 0)
      return info.si_pid != 0;
    if (errno != EINTR) return Error::from_errno(errno);
  }
}

Status Child::kill(int signal) {
  if (pid_ <= 0 || exit_status_) return Error("The process has already been collected");
  if (::pidfd_send_signal(pidfd_.get(), signal, nullptr, 0) != 0) return Error::from_errno(errno);
  return Status::Ok();
}

Status Child::kill_group(int signal) {
  if (!leads_group_) return Error("The process does not lead a process group");
  if (pid_ <= 0 || exit_status_) return Error("The process has already been collected");
  // The leader is unreaped, so its id, and with it the group id, is still ours.
  if (::kill(-pid_, signal) != 0) return Error::from_errno(errno);
  return Status::Ok();
}

Result<ExitStatus> Child::reap() {
  if (exit_status_) return *exit_status_;
  if (pid_ <= 0) return Error("No process to collect");
  for (;;) {
    siginfo_t info{};
    if (::waitid(P_PIDFD, static_cast<id_t>(pidfd_.get()), &info, WEXITED) == 0) {
      exit_status_ = classify(info);
      return *exit_status_;
    }
    if (errno != EINTR) return Error::from_errno(errno);
  }
}

pid_t Child::release() {
  pidfd_.reset();
  return std::exchange(pid_, -1);
}

Result<Child> spawn(const SpawnOptions& options) {
  if (options.args.empty()) return Error("No program to start");
  const std::string& program = options.args.front();

  FileActions actions;
  UniqueFd child_in, child_out, child_err;
  UniqueFd parent_in, parent_out, parent_err;
  if (Status s = add_stdio(actions, options.in, STDIN_FILENO, child_in, parent_in); !s.ok())
    return s.error();
  if (Status s = add_stdio(actions, options.out, STDOUT_FILENO, child_out, parent_out); !s.ok())
    return s.error();
  if (Status s = add_stdio(actions, options.err, STDERR_FILENO, child_err, parent_err); !s.ok())
    return s.error();
  if (!options.working_dir.empty())
    posix_spawn_file_actions_addchdir_np(&actions.value, options.working_dir.c_str());
  posix_spawn_file_actions_addclosefrom_np(&actions.value, STDERR_FILENO + 1);

  Attributes attributes;
  sigset_t empty, all;
  sigemptyset(&empty);
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (options.new_process_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&attributes.value, 0);
  }
  posix_spawnattr_setflags(&attributes.value, flags);
  posix_spawnattr_setsigmask(&attributes.value, &empty);
  posix_spawnattr_setsigdefault(&attributes.value, &all);

  std::vector<std::string> arg_texts = options.args;
  std::vector<char*> argv = pointers(arg_texts);
  std::vector<std::string> env_texts = environment_for(options);
  std::vector<char*> envp = pointers(env_texts);

  pid_t pid = -1;
  int err = options.search_path
                ? ::posix_spawnp(&pid, program.c_str(), &actions.value, &attributes.value,
                                 argv.data(), envp.data())
                : ::posix_spawn(&pid, program.c_str(), &actions.value, &attributes.value,
                                argv.data(), envp.data());
  // Named in the text: "No such file or directory" alone would not say what.
  if (err != 0) return Error::os(program, err).wrap(program);

  // The child is unreaped, so its pid cannot have been reused yet.
  UniqueFd pidfd(::pidfd_open(pid, 0));
  if (!pidfd) {
    const int open_error = errno;
    if (options.new_process_group) (void)::kill(-pid, SIGKILL);
    (void)::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return Error::os(program, open_error).wrap(program);
  }
  Child child(pid, std::move(pidfd), options.new_process_group);
  child.in_ = std::move(parent_in);
  child.out_ = std::move(parent_out);
  child.err_ = std::move(parent_err);
  return child;
}

std::vector<std::string> current_environment() {
  std::vector<std::string> env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) env.emplace_back(*entry);
  return env;
}

Result<std::string> run_captured(SpawnOptions options, std::chrono::steady_clock::time_point deadline,
                                 std::size_t max_bytes) {
  options.out = StdioAction::pipe();
  Result<Child> child = spawn(options);
  if (!child.ok()) return child.error();
  // On any early return the child is dropped, which kills and collects it.
  Result<std::string> output = read_all_until(child->out().get(), deadline, max_bytes);
  if (!output.ok()) return output.error();
  // End of output; now the exit, on the same deadline.
  if (!child->wait_until(deadline)) return Error("Timed out");
  Result<ExitStatus> status = child->reap();
  if (!status.ok()) return status.error();
  if (status->kind == ExitStatus::Kind::kKilled) {
    return Error("Killed by signal " + std::to_string(status->value));
  }
  if (status->value != 0) return Error("Exit status " + std::to_string(status->value));
  return output;
}

Result<std::filesystem::path> current_executable() {
  std::error_code ec;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return Error::os("/proc/self/exe", ec.value());
  return path;
}

}  // namespace kestrova

#include "platform/child.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
// glibc 2.36 declares these without C linkage for C++.
extern "C" {
#include <sys/pidfd.h>
}

#include <cerrno>
#include <utility>

namespace kestrova {
namespace {

using Clock = std::chrono::steady_clock;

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

}  // namespace kestrova

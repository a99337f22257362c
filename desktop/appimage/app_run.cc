/*
 * Checks an image's AppRun, starts it and stays until it ends, turning that end into one exit
 * code. A SignalInbox ties the steps together: it blocks the signals when constructed, and run_app
 * then polls its descriptor instead of installing handlers. It has to exist before run_app is
 * called, and the first stop signal it reads is remembered across calls.
 */
#include "appimage/app_run.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "platform/spawn.h"

namespace kestrova::appimage {
namespace {

// Both the blocked mask and the signalfd are built from this one set. A signal read through the
// descriptor but left unblocked would still take its default action.
sigset_t inbox_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&set, signal);
  return set;
}

// AppRun, resolved inside `appdir` only: RESOLVE_BENEATH refuses an
// absolute link and any ".." above the directory.
Status check_app_run(const std::filesystem::path& appdir) {
  UniqueFd dir(::open(appdir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return Error::os(appdir, errno);
  open_how how{};
  how.flags = O_PATH | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  UniqueFd app(static_cast<int>(::syscall(SYS_openat2, dir.get(), "AppRun", &how, sizeof how)));
  if (!app) {
    if (errno == ENOENT) return Error("The image has no AppRun");
    if (errno == EXDEV || errno == ELOOP) return Error("The image's AppRun points outside the image");
    return Error::os(appdir / "AppRun", errno);
  }
  struct stat st;
  // fstat on the O_PATH descriptor judges the very file that was resolved, after links were
  // followed. One execute bit of the three is enough: 0744 passes, 0644 is refused.
  if (::fstat(app.get(), &st) != 0) return Error::os(appdir / "AppRun", errno);
  if (!S_ISREG(st.st_mode) || (st.st_mode & 0111) == 0) return Error("The image's AppRun is not an executable file");
  return Status::Ok();
}

}  // namespace

bool is_stop_signal(int signal) { return signal == SIGINT || signal == SIGTERM || signal == SIGHUP; }

SignalInbox::SignalInbox() {
  sigset_t set = inbox_signals();
  ::pthread_sigmask(SIG_BLOCK, &set, &previous_);
  fd_.reset(::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
}

SignalInbox::~SignalInbox() {
  // Signals still pending here are not dropped: once the old mask is back, those it leaves
  // unblocked act on the process.
  fd_.reset();
  ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

std::optional<int> SignalInbox::take() {
  signalfd_siginfo info;
  while (true) {
    const ssize_t n = ::read(fd_.get(), &info, sizeof info);
    if (n == static_cast<ssize_t>(sizeof info)) break;
    if (n < 0 && errno == EINTR) continue;
    // An empty queue (EAGAIN) and other read failures both come back as no signal, so callers can
    // loop until nothing is returned.
    return std::nullopt;
  }
  const int signal = static_cast<int>(info.ssi_signo);
  if (is_stop_signal(signal) && !stop_signal_) stop_signal_ = signal;
  return signal;
}

// Drains the whole queue, SIGCHLD included, so it belongs before a child is started: later it
// could swallow the wake-up that run_app waits for.
bool SignalInbox::stop_requested() {
  while (take()) {
  }
  return stop_signal_.has_value();
}

Result<int> run_app(const AppPlace& place, const std::vector<std::string>& args, SignalInbox& inbox) {
  if (Status s = check_app_run(place.appdir); !s.ok()) return s.error();
  // A stop signal arriving after this test stays queued and reaches the child through the loop
  // below.
  if (inbox.stop_requested()) return 128 + *inbox.stop_signal();
  SpawnOptions options;
  options.args.push_back((place.appdir / "AppRun").string());
  options.args.insert(options.args.end(), args.begin(), args.end());
  options.env_changes = {
      {"APPIMAGE", place.appimage.string()},
      {"APPDIR", place.appdir.string()},
      {"ARGV0", place.argv0},
      {"OWD", place.original_dir.string()},
  };
  options.in = StdioAction::inherit();
  options.out = StdioAction::inherit();
  options.err = StdioAction::inherit();
  Result<Child> child = spawn(options);
  if (!child.ok()) return child.error().wrap("Cannot start the image's AppRun");
  // The exit test comes before the poll, and SIGCHLD stays queued in the inbox, so a child that
  // ends between the two makes the poll return at once. Pending signals of one kind merge, so
  // SIGCHLD is only a wake-up and has_exited decides.
  while (true) {
    Result<bool> ended = child->has_exited();
    if (!ended.ok()) return ended.error();
    if (*ended) break;
    struct pollfd pfd = {inbox.fd(), POLLIN, 0};
    if (::poll(&pfd, 1, -1) < 0 && errno != EINTR) return Error::from_errno(errno);
    while (std::optional<int> signal = inbox.take())
      if (is_stop_signal(*signal)) (void)child->kill(*signal);
  }
  Result<ExitStatus> status = child->reap();
  if (!status.ok()) return status.error();
  // An exit with code 3 returns 3; an end by SIGKILL (9) returns 137.
  return status->kind == ExitStatus::Kind::kExited ? status->value : 128 + status->value;
}

}  // namespace kestrova::appimage

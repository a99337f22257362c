// Running the image's AppRun from a mount or an extraction and standing by
// it until it ends: SIGINT, SIGTERM and SIGHUP sent to the runtime are
// passed on to it, and its end becomes the runtime's exit status.
#pragma once

#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/unique_fd.h"

namespace kestrova::appimage {

// The signals the runtime hands on, and SIGCHLD, blocked from creation on
// (before any thread exists, so no thread takes them) and read through a
// signalfd; the previous mask comes back when it is dropped. A started
// program gets an empty mask (platform/spawn).
class SignalInbox {
 public:
  SignalInbox();
  ~SignalInbox();
  SignalInbox(const SignalInbox&) = delete;
  SignalInbox& operator=(const SignalInbox&) = delete;

  int fd() const { return fd_.get(); }
  // The next signal without waiting; nothing when none is pending.
  std::optional<int> take();
  // Whether a stopping signal (SIGINT, SIGTERM, SIGHUP) has arrived, now or
  // before; the first one is kept in stop_signal().
  bool stop_requested();
  std::optional<int> stop_signal() const { return stop_signal_; }

 private:
  sigset_t previous_;
  UniqueFd fd_;
  std::optional<int> stop_signal_;
};

bool is_stop_signal(int signal);

// What AppRun is told about where it runs.
struct AppPlace {
  std::filesystem::path appdir;        // APPDIR: the mount point or extraction
  std::filesystem::path appimage;      // APPIMAGE: the file's canonical path
  std::string argv0;                   // ARGV0: how the runtime was invoked
  std::filesystem::path original_dir;  // OWD: the working directory at start
};

// Checks that APPDIR/AppRun resolves to an executable regular file inside
// APPDIR (a link out of it is refused), starts it with `args` and the four
// variables in the working directory, and waits, passing on stop signals.
// Returns the exit code, or 128 + the signal that killed it. A stop signal
// that came before the start means AppRun is never started: 128 + signal.
Result<int> run_app(const AppPlace& place, const std::vector<std::string>& args, SignalInbox& inbox);

}  // namespace kestrova::appimage

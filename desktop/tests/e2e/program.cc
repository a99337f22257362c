/*
 * Starts a program as a child process with its standard error in a log file, then inspects and
 * closes its windows from outside. The child handle is the shared state behind waiting, the
 * running check and the destructor. Window lookup goes by process id through xdotool, and the id
 * text it yields is what the close request turns back into an X window number. Closing is only a
 * request, so a caller learns the outcome by waiting for the exit.
 */
#include "program.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/unique_fd.h"

// Last: Xlib defines macros (None, Bool, Status) that clash with C++ names.
#include <X11/Xlib.h>

namespace kestrova::testing {

namespace {

Child start_program(const std::string& exe,
                    const std::map<std::string, std::optional<std::string>>& env,
                    const std::filesystem::path& log) {
  // O_TRUNC drops what an earlier start left in the same log. The descriptor is owned by this
  // function and closes on return or throw.
  UniqueFd log_fd(::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!log_fd) throw std::runtime_error("could not open " + log.string());
  SpawnOptions options;
  options.args = {exe};
  options.env_changes.assign(env.begin(), env.end());
  options.out = StdioAction::inherit();
  options.err = StdioAction::from_fd(log_fd.get());
  Result<Child> child = spawn(options);
  if (!child.ok()) throw std::runtime_error("could not start " + child.error().full());
  return std::move(*child);
}

}  // namespace

Program::Program(const std::string& exe, const std::map<std::string, std::optional<std::string>>& env,
                 const std::filesystem::path& log)
    : child_(start_program(exe, env, log)) {}

Program::~Program() {
  // Once an exit status is held there is no process left to signal or wait for.
  if (child_.exit_status()) return;
  (void)child_.kill(SIGTERM);
  // Dropping the child sends SIGKILL to one that is still there.
  (void)wait_exit(std::chrono::seconds(5));
}

std::optional<ExitStatus> Program::wait_exit(std::chrono::milliseconds timeout) {
  // The time-out becomes a deadline on the steady clock, so a change of the wall clock does not
  // stretch or cut it.
  if (!child_.wait_until(std::chrono::steady_clock::now() + timeout)) return std::nullopt;
  Result<ExitStatus> status = child_.reap();
  // A failed collection also gives nullopt, so nullopt alone does not prove that the program still
  // runs.
  if (!status.ok()) return std::nullopt;
  return *status;
}

bool Program::running() {
  Result<bool> exited = child_.has_exited();
  // A failed query counts as not running.
  return exited.ok() && !*exited;
}

std::vector<XWindow> windows_of(pid_t pid) {
  std::vector<XWindow> out;
  auto ids = run_program({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid), ""});
  std::istringstream lines(ids.out);
  std::string id;
  while (std::getline(lines, id)) {
    if (id.empty()) continue;
    auto name = run_program({"xdotool", "getwindowname", id});
    while (!name.out.empty() && name.out.back() == '\n') name.out.pop_back();
    XWindow w{id, name.out};
    // Values that the output does not supply stay 0.
    std::istringstream geometry(run_program({"xdotool", "getwindowgeometry", "--shell", id}).out);
    std::string line;
    while (std::getline(geometry, line)) {
      auto eq = line.find('=');
      if (eq == std::string::npos) continue;
      std::string k = line.substr(0, eq);
      // For "WIDTH=800", eq is 5, the key is "WIDTH" and the number is read from index 6, giving
      // 800. Keys not matched below are ignored.
      int v = std::atoi(line.c_str() + eq + 1);
      if (k == "X") w.x = v;
      if (k == "Y") w.y = v;
      if (k == "WIDTH") w.width = v;
      if (k == "HEIGHT") w.height = v;
    }
    out.push_back(w);
  }
  return out;
}

bool request_close(const XWindow& window) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = std::stoul(window.id);
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  // Format 32 selects the data.l members, which Xlib takes as longs even where a long has 64 bits.
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask and no propagation, the X server delivers the event to the client
  // that created the window.
  XSendEvent(display, event.xclient.window, False, NoEventMask, &event);
  XFlush(display);
  XCloseDisplay(display);
  // True means the request was issued, not that the window has closed.
  return true;
}

void screenshot(const std::filesystem::path& dir, const std::string& name) {
  std::filesystem::create_directories(dir);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // let the last change reach the screen
  run_program({"import", "-window", "root", (dir / (name + ".png")).string()});
}

}  // namespace kestrova::testing

#include "program.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "platform/spawn_owners.h"

// Last: Xlib defines macros (None, Bool, Status) that clash with C++ names.
#include <X11/Xlib.h>

extern char** environ;

namespace kestrova::testing {

Program::Program(const std::string& exe, const std::map<std::string, std::optional<std::string>>& env,
                 const std::filesystem::path& log) {
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (auto& [k, v] : env) {
    if (v) {
      vars[k] = *v;
    } else {
      vars.erase(k);
    }
  }
  std::vector<std::string> env_text;
  for (auto& [k, v] : vars) env_text.push_back(k + "=" + v);
  auto cenv = pointers(env_text);
  std::vector<std::string> args = {exe};
  auto cargs = pointers(args);
  SpawnActions actions;
  posix_spawn_file_actions_addopen(actions.get(), 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
  int rc = posix_spawn(&pid_, exe.c_str(), actions.get(), nullptr, cargs.data(), cenv.data());
  if (rc != 0) throw std::runtime_error("could not start " + exe + ": " + std::strerror(rc));
}

Program::~Program() {
  if (reaped_ || pid_ <= 0) return;
  kill(pid_, SIGTERM);
  if (!wait_exit(std::chrono::seconds(5))) {
    kill(pid_, SIGKILL);
    int status;
    waitpid(pid_, &status, 0);
  }
}

std::optional<int> Program::wait_exit(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      return status;
    }
    if (r < 0 && errno != EINTR) return std::nullopt;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

bool Program::running() {
  if (reaped_) return false;
  return !wait_exit(std::chrono::milliseconds(0)).has_value();
}

std::vector<XWindow> windows_of(pid_t pid) {
  std::vector<XWindow> out;
  auto ids = run_command({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid), ""});
  std::istringstream lines(ids.out);
  std::string id;
  while (std::getline(lines, id)) {
    if (id.empty()) continue;
    auto name = run_command({"xdotool", "getwindowname", id});
    while (!name.out.empty() && name.out.back() == '\n') name.out.pop_back();
    XWindow w{id, name.out};
    std::istringstream geometry(run_command({"xdotool", "getwindowgeometry", "--shell", id}).out);
    std::string line;
    while (std::getline(geometry, line)) {
      auto eq = line.find('=');
      if (eq == std::string::npos) continue;
      std::string k = line.substr(0, eq);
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
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, event.xclient.window, False, NoEventMask, &event);
  XFlush(display);
  XCloseDisplay(display);
  return true;
}

void screenshot(const std::filesystem::path& dir, const std::string& name) {
  std::filesystem::create_directories(dir);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // let the last change reach the screen
  run_command({"import", "-window", "root", (dir / (name + ".png")).string()});
}

}  // namespace kestrova::testing

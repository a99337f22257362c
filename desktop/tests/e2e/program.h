// The real kestrova executable as a child process of a test, and the X tools
// the tests use on its windows (xdotool for real input, ImageMagick's import
// for screenshots).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "process/spawn.h"
#include "tests/support/child_processes.h"

namespace kestrova::testing {

class Program {
 public:
  // Starts `exe` with the current environment plus `env` (a value of nullopt removes a variable).
  // Standard error goes to `log`.
  Program(const std::string& exe, const std::map<std::string, std::optional<std::string>>& env,
          const std::filesystem::path& log);
  ~Program();  // SIGTERM, then SIGKILL after a few seconds; always reaped
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  pid_t pid() const { return child_.pid(); }
  // Waits for the exit and collects it; nullopt on time-out.
  std::optional<ExitStatus> wait_exit(std::chrono::milliseconds timeout);
  bool running();

 private:
  Child child_;
};

// Visible top-level windows of a process, with their names.
struct XWindow {
  std::string id;
  std::string name;
  int x = 0, y = 0, width = 0, height = 0;
};
std::vector<XWindow> windows_of(pid_t pid);
// Asks a window to close as a window manager would (there is none on the
// virtual display): a WM_DELETE_WINDOW client message. False without a display.
bool request_close(const XWindow& window);
// Saves a screenshot of the whole screen to dir/name.png.
void screenshot(const std::filesystem::path& dir, const std::string& name);

}  // namespace kestrova::testing

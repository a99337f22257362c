// X helpers for end-to-end tests on the display the program under test uses:
// window listing and properties through Xlib, real input through xdotool,
// screenshots through ImageMagick's import. Errors about windows that vanish
// meanwhile are ignored; with no display the listings are empty.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrova::testing {

using namespace std::chrono_literals;

// A visible window; x and y are its origin on the screen.
struct XWindow {
  unsigned long id = 0;
  std::string title;  // _NET_WM_NAME
  int x = 0, y = 0, width = 0, height = 0;
};

// The visible windows that `pid` owns (by _NET_WM_PID), at any depth.
std::vector<XWindow> windows_of(pid_t pid);
// Waits for a window of `pid` that satisfies `match` (looks at least once).
std::optional<XWindow> wait_window(pid_t pid, const std::function<bool(const XWindow&)>& match,
                                   std::chrono::milliseconds timeout = 10s);
// Asks the window to close as a window manager would (there is none on the
// virtual display): a WM_DELETE_WINDOW client message. False without a display.
bool request_close(unsigned long window);
// Sends _NET_WM_PING as a window manager does to see whether a window still
// answers; true when the reply reaches the root window within `timeout`.
bool answers_ping(unsigned long window, std::chrono::milliseconds timeout);
// WM_CLASS of a window: instance name and class name.
std::pair<std::string, std::string> window_class(unsigned long window);
// Width and height of the first image in _NET_WM_ICON, or nothing.
std::optional<std::pair<long, long>> window_icon_size(unsigned long window);

// Raises a window and gives it the keyboard focus, so it is the active one.
bool focus_window(unsigned long window);
// Focuses the window and presses a key (an X keysym name such as "Escape").
bool press_key(unsigned long window, const std::string& key);
// Clicks a button (1: the first, 2: the middle one) at a point on the screen.
bool click_screen(int x, int y, int button = 1);
// Raises the window and clicks at a point given as fractions of its width and height.
bool click_at(unsigned long window, double fx, double fy, int button = 1);

// Saves a screenshot of the whole screen to dir/name.png.
void screenshot(const std::filesystem::path& dir, const std::string& name);

// A plain top-level window of the test's own, shown until dropped; it takes
// the focus away from the program's window.
class OtherWindow {
 public:
  OtherWindow();
  ~OtherWindow();
  OtherWindow(const OtherWindow&) = delete;
  OtherWindow& operator=(const OtherWindow&) = delete;
  unsigned long id() const { return id_; }

 private:
  unsigned long id_ = 0;
};

}  // namespace kestrova::testing

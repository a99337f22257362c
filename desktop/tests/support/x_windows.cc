/*
 * Finds, inspects and drives the windows of other processes. Listing walks the window tree down
 * from the root and keeps viewable windows whose _NET_WM_PID matches, and the ids it yields are
 * what the other functions take. Properties and close requests go over one shared Xlib connection,
 * the ping opens its own, and keys, clicks and screenshots are left to external programs. A close
 * request gets no answer, so a test sees its effect only by listing the windows again.
 */
#include "tests/support/x_windows.h"

#include <poll.h>

#include <thread>

#include "tests/support/child_processes.h"

// Last: Xlib defines macros (None, Bool, Status, Success) that clash with C++ names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace kestrova::testing {
namespace {

// Windows of other processes on the display come and go while we walk the
// tree; a request about a window that just vanished must not end the test
// (Xlib's default handler calls exit()).
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

// One connection for the whole test program.
Display* display() {
  // The initializer runs once, on the first call, so a failed open is remembered too and later
  // calls keep returning null. The error handler is process-wide, not tied to this connection.
  static Display* d = [] {
    XSetErrorHandler(ignore_x_error);
    return XOpenDisplay(nullptr);
  }();
  return d;
}

// Up to `length` 32-bit items of a window property of `type`.
std::vector<unsigned long> cardinals(Display* d, Window w, Atom property, long length) {
  Atom type;
  int format;
  unsigned long items, after;
  unsigned char* data = nullptr;
  std::vector<unsigned long> out;
  // Xlib returns 32-bit items as C longs, 8 bytes each on 64-bit Linux, hence the cast to unsigned
  // long below. A property that is missing or not a CARDINAL gives an empty result, so callers
  // check the size before indexing.
  if (XGetWindowProperty(d, w, property, 0, length, False, XA_CARDINAL, &type, &format, &items, &after,
                         &data) == Success && data) {
    auto* values = reinterpret_cast<unsigned long*>(data);
    out.assign(values, values + items);
    XFree(data);
  }
  return out;
}

std::string title_of(Display* d, Window w) {
  Atom type;
  int format;
  unsigned long items, after;
  unsigned char* data = nullptr;
  std::string title;
  // The length counts 32-bit units, so 1024 reads at most 4096 bytes of title. With a format of 8,
  // items is a count of bytes. A window without a UTF-8 _NET_WM_NAME gets an empty title.
  if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), 0, 1024, False,
                         XInternAtom(d, "UTF8_STRING", False), &type, &format, &items, &after,
                         &data) == Success && data) {
    title.assign(reinterpret_cast<char*>(data), items);
    XFree(data);
  }
  return title;
}

// The window's size and its origin on the screen; nothing when it is not viewable.
std::optional<XWindow> visible(Display* d, Window w) {
  XWindowAttributes attrs;
  // IsViewable means the window and all its ancestors are mapped. A zero return covers a window
  // that is already gone.
  if (!XGetWindowAttributes(d, w, &attrs) || attrs.map_state != IsViewable) return std::nullopt;
  XWindow out{w, "", 0, 0, attrs.width, attrs.height};
  Window child;
  // attrs.x and attrs.y are relative to the parent, so the window's own (0, 0) is translated to
  // the root to get screen coordinates.
  XTranslateCoordinates(d, w, attrs.root, 0, 0, &out.x, &out.y, &child);
  return out;
}

// Depth-first walk: a window is added before its children, and children are visited even when
// their parent belongs to another process or is not viewable. If a window vanishes in between,
// XQueryTree fails and only that subtree is skipped.
void collect(Display* d, Window w, Atom pid_atom, pid_t pid, std::vector<XWindow>& out) {
  std::vector<unsigned long> owner = cardinals(d, w, pid_atom, 1);
  if (owner.size() == 1 && static_cast<pid_t>(owner[0]) == pid) {
    if (std::optional<XWindow> found = visible(d, w)) {
      found->title = title_of(d, w);
      out.push_back(*found);
    }
  }
  Window root, parent, *children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(d, w, &root, &parent, &children, &count)) {
    for (unsigned int i = 0; i < count; ++i) collect(d, children[i], pid_atom, pid, out);
    if (children) XFree(children);
  }
}

// Format 32 makes the receiver read data.l: the protocol atom first, then a timestamp.
// answers_ping replaces the timestamp and adds the window id in the third slot.
XClientMessageEvent wm_protocols_message(Display* d, unsigned long window, const char* protocol) {
  XClientMessageEvent message{};
  message.type = ClientMessage;
  message.window = window;
  message.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  message.format = 32;
  message.data.l[0] = static_cast<long>(XInternAtom(d, protocol, False));
  message.data.l[1] = CurrentTime;
  return message;
}

}  // namespace

std::vector<XWindow> windows_of(pid_t pid) {
  std::vector<XWindow> out;
  Display* d = display();
  if (!d) return out;
  // Lets the server finish requests sent earlier on this connection before the walk; False keeps
  // queued events.
  XSync(d, False);
  collect(d, DefaultRootWindow(d), XInternAtom(d, "_NET_WM_PID", False), pid, out);
  return out;
}

std::optional<XWindow> wait_window(pid_t pid, const std::function<bool(const XWindow&)>& match,
                                   std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    for (const XWindow& w : windows_of(pid)) {
      if (match(w)) return w;
    }
    // The deadline is checked after a look, so even a zero timeout looks once. With 250ms and
    // quick walks it looks at about 0, 100, 200 and 300ms, then gives up.
    if (std::chrono::steady_clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(100ms);
  }
}

bool request_close(unsigned long window) {
  Display* d = display();
  if (!d) return false;
  XEvent event{};
  event.xclient = wm_protocols_message(d, window, "WM_DELETE_WINDOW");
  // With an empty event mask the server delivers the message to the client that created the
  // window. True means only that it was sent, not that the window closed.
  XSendEvent(d, window, False, NoEventMask, &event);
  XFlush(d);
  return true;
}

bool answers_ping(unsigned long window, std::chrono::milliseconds timeout) {
  // A connection of its own: it listens on the root window for the reply.
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  // Must come before the ping is sent, or a quick reply to the root window would be missed.
  XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
  const long stamp = 0x4b455354;
  XEvent event{};
  event.xclient = wm_protocols_message(d, window, "_NET_WM_PING");
  event.xclient.data.l[1] = stamp;
  event.xclient.data.l[2] = static_cast<long>(window);
  const XClientMessageEvent sent = event.xclient;
  XSendEvent(d, window, False, NoEventMask, &event);
  XFlush(d);
  bool answered = false;
  auto end = std::chrono::steady_clock::now() + timeout;
  while (!answered && std::chrono::steady_clock::now() < end) {
    // XPending also reads events already buffered by Xlib, which poll on the socket would not
    // report, so the queue is drained before each wait.
    while (!answered && XPending(d)) {
      XEvent reply;
      XNextEvent(d, &reply);
      // The root window also reports other windows being created, moved or destroyed. Only an echo
      // with the same protocol, stamp and window id counts as the answer.
      answered = reply.type == ClientMessage && reply.xclient.message_type == sent.message_type &&
                 reply.xclient.data.l[0] == sent.data.l[0] && reply.xclient.data.l[1] == stamp &&
                 static_cast<unsigned long>(reply.xclient.data.l[2]) == window;
    }
    pollfd pfd{ConnectionNumber(d), POLLIN, 0};
    // Waits in slices of 50ms at most, so the loop overruns its deadline by little when nothing
    // arrives.
    if (!answered) ::poll(&pfd, 1, 50);
  }
  XCloseDisplay(d);
  return answered;
}

std::pair<std::string, std::string> window_class(unsigned long window) {
  XClassHint hint{};
  std::pair<std::string, std::string> out;
  if (display() && XGetClassHint(display(), window, &hint)) {
    if (hint.res_name) out.first = hint.res_name;
    if (hint.res_class) out.second = hint.res_class;
    XFree(hint.res_name);
    XFree(hint.res_class);
  }
  return out;
}

std::optional<std::pair<long, long>> window_icon_size(unsigned long window) {
  Display* d = display();
  if (!d) return std::nullopt;
  // The property holds width, height and then the pixels, so two items give the size without
  // fetching the image.
  std::vector<unsigned long> size = cardinals(d, window, XInternAtom(d, "_NET_WM_ICON", False), 2);
  if (size.size() != 2) return std::nullopt;
  return std::make_pair(static_cast<long>(size[0]), static_cast<long>(size[1]));
}

bool focus_window(unsigned long window) {
  std::string id = std::to_string(window);
  // Other tests may have windows on the same display; put ours on top first.
  run_program({"xdotool", "windowraise", id});
  return run_program({"xdotool", "windowfocus", "--sync", id}).status == 0;
}

bool press_key(unsigned long window, const std::string& key) {
  if (!focus_window(window)) return false;
  // The key goes to whichever window has the focus, which is why focusing must succeed first.
  return run_program({"xdotool", "key", "--clearmodifiers", key}).status == 0;
}

bool click_screen(int x, int y, int button) {
  return run_program({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y), "click",
                      std::to_string(button)})
             .status == 0;
}

bool click_at(unsigned long window, double fx, double fy, int button) {
  Display* d = display();
  if (!d) return false;
  std::optional<XWindow> place = visible(d, window);
  if (!place) return false;
  // The click lands on whatever is topmost at that point, so the window is raised first.
  run_program({"xdotool", "windowraise", std::to_string(window)});
  // Fractions are cut to whole pixels: x 100, width 300 and fx 0.5 give 250. An fx of 1.0 gives
  // 400, one past the last column, 399.
  return click_screen(place->x + static_cast<int>(place->width * fx),
                      place->y + static_cast<int>(place->height * fy), button);
}

void screenshot(const std::filesystem::path& dir, const std::string& name) {
  std::filesystem::create_directories(dir);
  std::this_thread::sleep_for(1500ms);  // let the last change reach the screen
  run_program({"import", "-window", "root", (dir / (name + ".png")).string()});
}

// Sets neither _NET_WM_PID nor _NET_WM_NAME, so windows_of does not list this window. The final
// sync means the server has handled the mapping when the constructor returns.
OtherWindow::OtherWindow() {
  Display* d = display();
  if (!d) return;
  id_ = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 300, 200, 0, 0, 0);
  XStoreName(d, id_, "other window");
  XMapRaised(d, id_);
  XSync(d, False);
}

OtherWindow::~OtherWindow() {
  // The id stays 0 when there was no display, so past this check display() is not null.
  if (!id_) return;
  XDestroyWindow(display(), id_);
  XSync(display(), False);
}

}  // namespace kestrova::testing

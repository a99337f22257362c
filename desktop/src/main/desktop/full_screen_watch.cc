#include "main/desktop/full_screen_watch.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <optional>
#include <vector>

namespace kestrova {
namespace {

// _NET_WM_STATE lists a handful of atoms; more than this is not a real one.
constexpr long kMaxStateAtoms = 64;

// A property of `window` as 32-bit items of `type`; nothing when it is
// missing, of another type or format, or the window is gone.
std::optional<std::vector<unsigned long>> read_items(GdkDisplay* display, Window window,
                                                     Atom property, Atom type) {
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  Atom actual_type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  gdk_x11_display_error_trap_push(display);
  int status = XGetWindowProperty(x, window, property, 0, kMaxStateAtoms, False, type,
                                  &actual_type, &format, &count, &after, &data);
  const int error = gdk_x11_display_error_trap_pop(display);
  std::optional<std::vector<unsigned long>> out;
  if (status == Success && error == 0 && actual_type == type && format == 32) {
    const auto* items = reinterpret_cast<const unsigned long*>(data);
    out.emplace(items, items + count);
  }
  if (data) XFree(data);
  return out;
}

}  // namespace

FullScreenWatch::FullScreenWatch(GdkDisplay* display, std::function<void()> changed)
    : changed_(std::move(changed)) {
  if (!display || !GDK_IS_X11_DISPLAY(display)) return;  // Wayland: unknown for good
  display_ = display;
  GdkWindow* root = gdk_screen_get_root_window(gdk_display_get_default_screen(display));
  root_ = GDK_WINDOW_XID(root);
  atom_active_ = gdk_x11_get_xatom_by_name_for_display(display, "_NET_ACTIVE_WINDOW");
  atom_wm_check_ = gdk_x11_get_xatom_by_name_for_display(display, "_NET_SUPPORTING_WM_CHECK");
  atom_state_ = gdk_x11_get_xatom_by_name_for_display(display, "_NET_WM_STATE");
  atom_full_screen_ = gdk_x11_get_xatom_by_name_for_display(display, "_NET_WM_STATE_FULLSCREEN");
  // GDK keeps its own mask on the root window; add to it rather than replace.
  gdk_window_set_events(root, static_cast<GdkEventMask>(gdk_window_get_events(root) |
                                                        GDK_PROPERTY_CHANGE_MASK));
  gdk_window_add_filter(nullptr, &FullScreenWatch::filter, this);
  read_active();
}

FullScreenWatch::~FullScreenWatch() {
  if (!display_) return;
  gdk_window_remove_filter(nullptr, &FullScreenWatch::filter, this);
  follow(0);
}

GdkFilterReturn FullScreenWatch::filter(GdkXEvent* xevent, GdkEvent*, gpointer data) {
  auto* self = static_cast<FullScreenWatch*>(data);
  const auto* event = static_cast<const XEvent*>(xevent);
  if (event->type != PropertyNotify) return GDK_FILTER_CONTINUE;
  const XPropertyEvent& property = event->xproperty;
  if (property.window == self->root_ &&
      (property.atom == self->atom_active_ || property.atom == self->atom_wm_check_)) {
    self->read_active();
  } else if (property.window == self->active_ && self->active_ != 0 &&
             property.atom == self->atom_state_) {
    self->read_state();
  }
  return GDK_FILTER_CONTINUE;  // GDK still sees every event
}

// A window manager that runs now: the root's _NET_SUPPORTING_WM_CHECK names
// a window whose own property names itself. One that has ended may leave
// its properties on the root window behind.
bool FullScreenWatch::window_manager_running() const {
  auto check = read_items(display_, root_, atom_wm_check_, XA_WINDOW);
  if (!check || check->empty()) return false;
  auto again = read_items(display_, (*check)[0], atom_wm_check_, XA_WINDOW);
  return again && !again->empty() && (*again)[0] == (*check)[0];
}

void FullScreenWatch::read_active() {
  auto active = window_manager_running()
                    ? read_items(display_, root_, atom_active_, XA_WINDOW)
                    : std::nullopt;
  if (!active) {
    // No window manager that names the active window.
    follow(0);
    own_active_ = false;
    set(Condition::kUnknown);
    return;
  }
  const Window window = active->empty() ? None : (*active)[0];
  if (window == None) {
    follow(0);
    own_active_ = false;
    set(Condition::kClear);
    return;
  }
  // This process's own windows never count, full screen or not; their
  // event masks are GDK's and are left alone.
  own_active_ = gdk_x11_window_lookup_for_display(display_, window) != nullptr;
  follow(own_active_ ? 0 : window);
  if (own_active_) {
    set(Condition::kClear);
    return;
  }
  read_state();
}

void FullScreenWatch::read_state() {
  if (active_ == 0) return;
  auto atoms = read_items(display_, active_, atom_state_, XA_ATOM);
  bool full = false;
  if (atoms) {
    for (unsigned long atom : *atoms) full = full || atom == atom_full_screen_;
  }
  set(full ? Condition::kHolds : Condition::kClear);
}

// Starts following the properties of `window` (0: none), and stops
// following the one before. Our event mask on another program's window is
// our own; it does not change what that program or others receive.
void FullScreenWatch::follow(unsigned long window) {
  if (window == active_) return;
  Display* x = GDK_DISPLAY_XDISPLAY(display_);
  gdk_x11_display_error_trap_push(display_);
  if (active_ != 0) XSelectInput(x, active_, NoEventMask);
  if (window != 0) XSelectInput(x, window, PropertyChangeMask);
  gdk_x11_display_error_trap_pop_ignored(display_);
  active_ = window;
}

void FullScreenWatch::set(Condition state) {
  if (state == state_) return;
  state_ = state;
  if (changed_) changed_();
}

}  // namespace kestrova

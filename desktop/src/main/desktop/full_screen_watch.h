// Whether a full-screen program other than this one is in front, on X11: the
// window manager's active window (_NET_ACTIVE_WINDOW on the root window) is
// not one of this process's windows and its _NET_WM_STATE holds
// _NET_WM_STATE_FULLSCREEN. Both properties are followed through
// PropertyNotify events on the main context; nothing polls. Unknown without
// an X11 display (Wayland) or without a running window manager (by its
// _NET_SUPPORTING_WM_CHECK) that names the active window. Runs on the main context only.
#pragma once

#include <gdk/gdk.h>

#include <functional>

#include "schedule/pause_conditions.h"

namespace kestrova {

class FullScreenWatch {
 public:
  // `display` may be any GDK display; `changed` runs when the reading changed.
  FullScreenWatch(GdkDisplay* display, std::function<void()> changed = {});
  ~FullScreenWatch();
  FullScreenWatch(const FullScreenWatch&) = delete;
  FullScreenWatch& operator=(const FullScreenWatch&) = delete;

  Condition full_screen() const { return state_; }

 private:
  static GdkFilterReturn filter(GdkXEvent* xevent, GdkEvent* event, gpointer data);
  bool window_manager_running() const;
  void read_active();
  void read_state();
  void follow(unsigned long window);
  void set(Condition state);

  GdkDisplay* display_ = nullptr;  // an X11 display, or nullptr
  std::function<void()> changed_;
  unsigned long root_ = 0;
  unsigned long active_ = 0;  // a foreign window whose properties we follow, or 0
  bool own_active_ = false;
  unsigned long atom_active_ = 0;
  unsigned long atom_wm_check_ = 0;
  unsigned long atom_state_ = 0;
  unsigned long atom_full_screen_ = 0;
  Condition state_ = Condition::kUnknown;
};

}  // namespace kestrova

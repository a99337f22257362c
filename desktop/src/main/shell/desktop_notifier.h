// Tells the user outside the window that mining ended without being asked
// to: the worker crashed, or a stop could not be confirmed. The controller
// decides when (only while the window is not the active one); this module
// says what, and the notifier behind the interface (ui/window_notifier)
// delivers it through the desktop's notification service.
#pragma once

#include <string>

namespace kestrova {

enum class MiningEnd { kCrashed, kStopNotConfirmed };

inline constexpr const char* kNoticeTitle = "Kestrova";
// The application id of the desktop file, also the installed icon's name.
inline constexpr const char* kDesktopAppId = "com.kestrova.Kestrova";

// The one-line text of the notice for `end`.
std::string notice_body(MiningEnd end);

class DesktopNotifier {
 public:
  virtual ~DesktopNotifier() = default;
  // True while the shell's window is the active window.
  virtual bool window_active() = 0;
  // Shows the notice for `end`, replacing an earlier one. Returns at once:
  // it never waits for the notification service, and a missing service or
  // bus is ignored.
  virtual void notify(MiningEnd end) = 0;
};

// Tells `notifier`, when there is one, about `end` unless the window is the
// active one: a user looking at the window sees the page's own notice.
inline void notify_if_away(DesktopNotifier* notifier, MiningEnd end) {
  if (notifier && !notifier->window_active()) notifier->notify(end);
}

}  // namespace kestrova

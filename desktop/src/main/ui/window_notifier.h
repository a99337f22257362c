// The real desktop notifier: the window's active state from GTK, and the
// notice for an unasked end of mining through the desktop's notification
// service, never waiting for it.
#pragma once

#include "main/shell/desktop_notifier.h"

typedef struct _GApplication GApplication;
typedef struct _GtkWindow GtkWindow;

namespace kestrova {

// The real notifier on the main thread: the window's active state from GTK,
// notices through GIO's GNotification under kDesktopAppId on the session bus.
// Clicking a notice brings the window forward. Nothing is sent when the bus
// has no notification service. One per process: the application stays
// registered for a while after the notifier is dropped, so that late answers
// to its notices still find it.
class WindowNotifier final : public DesktopNotifier {
 public:
  // Registers the application id with the session bus without owning a
  // name, so another running copy does not matter. Without a bus it shows
  // nothing. `window` must outlive the notifier.
  explicit WindowNotifier(GtkWindow* window);
  ~WindowNotifier() override;
  WindowNotifier(const WindowNotifier&) = delete;
  WindowNotifier& operator=(const WindowNotifier&) = delete;

  bool window_active() override;
  void notify(MiningEnd end) override;

 private:
  GtkWindow* window_;
  GApplication* app_ = nullptr;  // owned; null when it could not register
};

}  // namespace kestrova

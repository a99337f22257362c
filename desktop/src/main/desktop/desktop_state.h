// The desktop's pause conditions as the scheduler reads them: on battery
// (UPower's OnBattery on the system bus), the graphics cards' temperatures
// (HeatWatch, read on its own thread only while a session exists), the PC
// about to sleep or just woken (SleepWatch, which also holds the login
// manager's inhibitor while a worker runs), busy (BusyWatch) and a
// full-screen program in front (FullScreenWatch). Everything else is
// followed through the desktop's own signals and events on the main
// context; reading costs no bus traffic, and nothing here ever waits for a
// service or the management library. Read on the main thread only.
#pragma once

#include <gdk/gdk.h>

#include <functional>
#include <string>

#include "main/desktop/bus_watch.h"
#include "main/desktop/busy_watch.h"
#include "main/desktop/full_screen_watch.h"
#include "main/desktop/heat_watch.h"
#include "main/desktop/sleep_watch.h"
#include "schedule/pause_conditions.h"

namespace kestrova {

class DesktopState final : public DesktopConditionSource {
 public:
  // `console` gets the sleep watch's one line (none: it is not written).
  explicit DesktopState(GdkDisplay* display,
                        std::function<void(const std::string&)> console = {});
  DesktopConditions conditions() const override;
  void mining_now(bool session, bool worker_running) override;

 private:
  BusWatch power_;
  BusyWatch busy_;
  FullScreenWatch full_screen_;
  HeatWatch heat_;
  SleepWatch sleep_;
};

}  // namespace kestrova

// The desktop's pause conditions as the scheduler reads them: on battery
// (UPower's OnBattery on the system bus), busy (BusyWatch) and a full-screen
// program in front (FullScreenWatch). Everything is followed through the
// desktop's own signals and events on the main context; reading costs no bus
// traffic, and nothing here ever waits for a service. Read on the main
// thread only.
#pragma once

#include <gdk/gdk.h>

#include "main/desktop/bus_watch.h"
#include "main/desktop/busy_watch.h"
#include "main/desktop/full_screen_watch.h"
#include "schedule/pause_conditions.h"

namespace kestrova {

class DesktopState final : public DesktopConditionSource {
 public:
  explicit DesktopState(GdkDisplay* display);
  DesktopConditions conditions() const override;

 private:
  BusWatch power_;
  BusyWatch busy_;
  FullScreenWatch full_screen_;
};

}  // namespace kestrova

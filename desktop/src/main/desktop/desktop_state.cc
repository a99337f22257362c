#include "main/desktop/desktop_state.h"

namespace kestrova {

DesktopState::DesktopState(GdkDisplay* display, std::function<void(const std::string&)> console)
    : power_(G_BUS_TYPE_SYSTEM, "org.freedesktop.UPower", "/org/freedesktop/UPower",
             "org.freedesktop.UPower"),
      full_screen_(display),
      sleep_(std::move(console)) {}

DesktopConditions DesktopState::conditions() const {
  DesktopConditions out;
  if (power_.starting()) out.battery = Condition::kPending;
  if (auto on_battery = power_.property("OnBattery", G_VARIANT_TYPE_BOOLEAN)) {
    out.battery = g_variant_get_boolean(on_battery.get()) ? Condition::kHolds : Condition::kClear;
  }
  out.busy = busy_.busy();
  out.full_screen = full_screen_.full_screen();
  out.heat = heat_.reading();
  out.heat_readable = heat_.readable();
  out.sleep = sleep_.sleep();
  return out;
}

void DesktopState::mining_now(bool session, bool worker_running) {
  heat_.set_reading(session);
  sleep_.worker_running(worker_running);
}

}  // namespace kestrova

#include "main/desktop/desktop_state.h"

namespace kestrova {

DesktopState::DesktopState(GdkDisplay* display)
    : power_(G_BUS_TYPE_SYSTEM, "org.freedesktop.UPower", "/org/freedesktop/UPower",
             "org.freedesktop.UPower", [] {}),
      full_screen_(display) {}

DesktopConditions DesktopState::conditions() const {
  DesktopConditions out;
  if (power_.starting()) out.battery = Condition::kPending;
  if (GVariant* on_battery = power_.property("OnBattery", G_VARIANT_TYPE_BOOLEAN)) {
    out.battery = g_variant_get_boolean(on_battery) ? Condition::kHolds : Condition::kClear;
    g_variant_unref(on_battery);
  }
  out.busy = busy_.busy();
  out.full_screen = full_screen_.full_screen();
  return out;
}

}  // namespace kestrova

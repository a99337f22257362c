/*
 * Launches a dbus-daemon, reads the address it prints as its first line and publishes that in an
 * environment variable. Both public starters share this path and differ only in the variable, so
 * the system-bus variant still runs the session configuration.
 */
#include "tests/support/session_bus.h"

#include <chrono>

namespace kestrova::testing {

std::unique_ptr<PrivateSessionBus> PrivateSessionBus::start() {
  return start_with("DBUS_SESSION_BUS_ADDRESS");
}

std::unique_ptr<PrivateSessionBus> PrivateSessionBus::start_as_system_bus() {
  return start_with("DBUS_SYSTEM_BUS_ADDRESS");
}

std::unique_ptr<PrivateSessionBus> PrivateSessionBus::start_with(const char* variable) {
  auto daemon = TestChild::start({"dbus-daemon", "--session", "--nofork", "--nopidfile",
                                  "--print-address=1"});
  if (!daemon) return nullptr;
  auto address = daemon->read_line(std::chrono::seconds(10));
  if (!address || address->empty()) return nullptr;
  std::unique_ptr<PrivateSessionBus> bus(new PrivateSessionBus(std::move(*daemon), *address));
  // Set last, so a failed start leaves the environment untouched.
  bus->env_.set(variable, bus->address_);
  return bus;
}

}  // namespace kestrova::testing

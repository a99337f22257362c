// Private buses (their own dbus-daemon) for the life of a test: one as the
// session bus, one playing the system bus.
#pragma once

#include <memory>
#include <string>

#include "tests/support/child_processes.h"
#include "tests/support/temp_env.h"

namespace kestrova::testing {

// A dbus-daemon with the session configuration, and DBUS_SESSION_BUS_ADDRESS
// pointing at it until dropped.
class PrivateSessionBus {
 public:
  // Nothing when the daemon cannot start or tell its address.
  static std::unique_ptr<PrivateSessionBus> start();
  // The same daemon, with DBUS_SYSTEM_BUS_ADDRESS pointing at it instead, so
  // that the program and the stand-ins take it for the system bus.
  static std::unique_ptr<PrivateSessionBus> start_as_system_bus();
  const std::string& address() const { return address_; }

 private:
  static std::unique_ptr<PrivateSessionBus> start_with(const char* variable);
  PrivateSessionBus(TestChild daemon, std::string address)
      : daemon_(std::move(daemon)), address_(std::move(address)) {}
  TestChild daemon_;
  std::string address_;
  ScopedEnv env_;
};

}  // namespace kestrova::testing

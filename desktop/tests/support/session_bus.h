// A private session bus (its own dbus-daemon) for the life of a test.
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
  const std::string& address() const { return address_; }

 private:
  PrivateSessionBus(TestChild daemon, std::string address)
      : daemon_(std::move(daemon)), address_(std::move(address)) {}
  TestChild daemon_;
  std::string address_;
  ScopedEnv env_;
};

}  // namespace kestrova::testing

// Test helpers: a child process whose standard output the test reads, and a
// private session bus (its own dbus-daemon) for the life of a test.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/unique_fd.h"
#include "tests/support/temp_env.h"

namespace kestrova::testing {

class TestChild {
 public:
  // Runs argv[0] (through PATH) with stdin on /dev/null, stdout piped to us
  // and stderr inherited. Nothing when it cannot start.
  static std::optional<TestChild> start(const std::vector<std::string>& argv);
  TestChild(TestChild&&) noexcept;
  TestChild& operator=(TestChild&&) noexcept;
  ~TestChild() { stop(); }

  // One line of its output without the line break; nothing at end of output
  // or when `timeout` passes first.
  std::optional<std::string> read_line(std::chrono::milliseconds timeout);

 private:
  TestChild(pid_t pid, UniqueFd out) : pid_(pid), out_(std::move(out)) {}
  // SIGTERM, then SIGKILL if it lingers; always reaped.
  void stop();
  pid_t pid_ = -1;
  UniqueFd out_;
  std::string buffered_;
};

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

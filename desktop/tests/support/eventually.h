// Waiting in tests for something another process or thread brings about:
// a bound that is only a safety net, never a measure of speed.
#pragma once

#include <chrono>
#include <thread>

namespace kestrova::testing {

// Polls `done` every 10 ms until it holds (true) or `limit` has passed (false).
template <typename Pred>
bool eventually(Pred done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace kestrova::testing

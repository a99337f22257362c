// Running a GLib main context from a test until something has happened there
// (a reply, a signal, a page load); the bound is only a safety net.
#pragma once

#include <glib.h>

#include <chrono>
#include <functional>
#include <thread>

namespace kestrova::testing {

// Iterates `context` (nullptr: the default one) until `done` holds (true)
// or `timeout` has passed (false); idles a moment when nothing is pending.
inline bool spin_until(GMainContext* context, const std::function<bool()>& done,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    g_main_context_iteration(context, FALSE);
    if (!g_main_context_pending(context)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace kestrova::testing

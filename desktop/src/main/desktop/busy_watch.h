// Whether a game or video keeps the desktop busy, from the session bus: the
// session manager's inhibited actions (idle, flag 8), the freedesktop
// power-management inhibit, and GameMode's client count. The inhibit is
// served under either of two names, org.freedesktop.PowerManagement (the one
// browsers call) or org.freedesktop.PowerManagement.Inhibit, by one service
// or two; both are followed, and either saying "inhibited" holds. Each
// service is followed through its own signals; a missing one, or one that
// answers with the wrong type, is unknown; one whose connection is still
// being made, or whose answer is on its way, is pending. Runs on the main
// context only.
#pragma once

#include <functional>
#include <optional>

#include "main/desktop/bus_watch.h"
#include "schedule/pause_conditions.h"

namespace kestrova {

class BusyWatch {
 public:
  // `changed` runs whenever the reading may have changed.
  explicit BusyWatch(std::function<void()> changed = {});
  BusyWatch(const BusyWatch&) = delete;
  BusyWatch& operator=(const BusyWatch&) = delete;

  Condition busy() const;

 private:
  // A yes/no learned by a method call, asked again after each hint that it
  // changed; one call at a time, so a flood of signals costs one call more.
  struct Asked {
    std::optional<bool> answer;
    bool in_flight = false;
    bool again = false;
  };
  // The power-management inhibit under one of its names.
  struct PowerInhibit {
    PowerInhibit(const char* name, std::function<void()> changed);
    BusWatch watch;
    Asked asked;
  };
  static Condition reading(const BusWatch& watch, const Asked& asked);
  void on_session_manager();
  void ask_session_manager();
  void on_power_inhibit(PowerInhibit& inhibit);
  void ask_power_inhibit(PowerInhibit& inhibit);
  void told();

  std::function<void()> changed_;
  Asked session_asked_;
  BusWatch session_manager_;
  PowerInhibit power_management_;
  PowerInhibit power_inhibit_;
  BusWatch game_mode_;
};

}  // namespace kestrova

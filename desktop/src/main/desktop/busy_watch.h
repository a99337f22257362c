// Whether a game or video keeps the desktop busy, from the session bus: the
// session manager's inhibited actions (idle, flag 8), the freedesktop
// power-management inhibit, and GameMode's client count. Each service is
// followed through its own signals; a missing one, or one that answers with
// the wrong type, is unknown. Runs on the main context only.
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
  void on_session_manager();
  void ask_session_manager();
  void on_power_inhibit();
  void ask_power_inhibit();
  void told();

  std::function<void()> changed_;
  Asked session_asked_;
  Asked inhibit_asked_;
  BusWatch session_manager_;
  BusWatch power_inhibit_;
  BusWatch game_mode_;
};

}  // namespace kestrova

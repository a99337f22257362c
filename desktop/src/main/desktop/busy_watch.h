// Whether a game or video keeps the desktop busy, from the session bus: the
// session manager's inhibited actions (idle, flag 8), the freedesktop
// power-management inhibit, and GameMode's client count. Each service is
// followed through its own signals; a missing one, or one that answers with
// the wrong type, is unknown. Runs on the main context only.
#pragma once

#include <optional>

#include "main/desktop/bus_watch.h"
#include "schedule/pause_conditions.h"

namespace kestrova {

class BusyWatch {
 public:
  BusyWatch();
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
  void on_power_inhibit();
  // Asks `watch` the yes/no `method`, with the arguments `args` makes (none
  // when it is null), into `asked`.
  void ask(Asked& asked, BusWatch& watch, const char* method, GVariant* (*args)());

  Asked session_asked_;
  Asked inhibit_asked_;
  BusWatch session_manager_;
  BusWatch power_inhibit_;
  BusWatch game_mode_;
};

}  // namespace kestrova

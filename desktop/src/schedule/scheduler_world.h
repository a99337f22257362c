// The real world the scheduler step reads: the local wall clock (its zone
// read afresh at every call, so a changed TZ or a daylight-saving change is
// followed at once), the process's idle state and the desktop's pause
// conditions. The decision itself stays in schedule/scheduler.h.
#pragma once

#include <cstdint>

#include "schedule/idle_state.h"
#include "schedule/pause_conditions.h"
#include "schedule/scheduler.h"

namespace kestrova {

// Minutes since local midnight at `unix_seconds` (seconds dropped), with the
// zone's offset at that instant; TZ is read afresh on every call.
int local_minutes_at(std::int64_t unix_seconds);
// local_minutes_at(now).
int local_minutes_now();

// The real world: the wall clock, a process IdleState, the desktop's
// conditions and the steady clock. Both sources must outlive it.
class RealSchedulerWorld final : public SchedulerWorld {
 public:
  RealSchedulerWorld(const IdleState& idle, DesktopConditionSource& desktop)
      : idle_(idle), desktop_(desktop) {}
  int local_minutes_now() override { return kestrova::local_minutes_now(); }
  IdleReading idle() override { return idle_.load(); }
  DesktopConditions desktop() override { return desktop_.conditions(); }
  MonotonicTime monotonic_now() override { return std::chrono::steady_clock::now(); }
  void after_step(bool session, bool worker_running) override {
    desktop_.mining_now(session, worker_running);
  }

 private:
  const IdleState& idle_;
  DesktopConditionSource& desktop_;
};

}  // namespace kestrova

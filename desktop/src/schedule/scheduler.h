// The scheduler step's decision: once a second (and after consent and
// setSchedule) decide whether the worker may run now, whether to start or
// stop it, and record why mining is paused. The decision is pure; the clock
// and the idle state come in through SchedulerWorld (the real one is in
// schedule/scheduler_world.h), the worker's state as a plain fact, and the
// caller acts on the answer.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "schedule/idle_state.h"
#include "schedule/pause_conditions.h"
#include "schedule/schedule.h"

namespace kestrova {

// Whether `now` lies in [from, to); a window with from > to crosses midnight.
// All in minutes of the day.
bool in_window(std::uint16_t from, std::uint16_t to, int now);

// "HH:MM", zero-padded, 24-hour clock.
std::string format_hhmm(int minutes_of_day);

// The pause text for this moment, or nothing when mining may run.
std::optional<std::string> choose_pause_text(const Schedule& schedule, int now_minutes,
                                             IdleReading idle, bool update_is_required);

// What the step reads from the world.
struct SchedulerWorld {
  virtual ~SchedulerWorld() = default;
  // Local wall-clock minutes since midnight (0..1439), zone offset of now.
  virtual int local_minutes_now() = 0;
  virtual IdleReading idle() = 0;
  // The desktop's pause conditions (all unknown where nothing follows them)
  // and the monotonic clock their resume delay runs on.
  virtual DesktopConditions desktop() = 0;
  virtual MonotonicTime monotonic_now() = 0;
  // Told after every step whether a session exists and a worker runs now.
  virtual void after_step(bool session, bool worker_running) = 0;
};

// What a step does to the worker.
enum class WorkerMove { kNone, kStop, kStart };

// The part of the shell state the step reads and writes.
struct SchedulerState {
  bool session = false;
  const Schedule& schedule;
  bool update_required = false;            // a required update stops mining
  std::optional<std::string>& pause_text;  // written by the step
  // The user's switches for the desktop's pauses, and their memory.
  const PauseRules& pause_rules;
  PauseMemory& pause_memory;
};

// One step's decision, given whether the worker runs now. Without a session
// nothing is touched and the answer is kNone. Otherwise stores the pause text
// (a required update's or the schedule's own first, then the desktop's) and
// answers:
//   paused and running      -> kStop
//   not paused, not running -> kStart
//   otherwise               -> kNone
WorkerMove plan_schedule(SchedulerState& state, SchedulerWorld& world, bool worker_running);

// The tick pushes the state object when the step changed the worker or the
// pause text differs from before the step.
bool should_push(bool changed, const std::optional<std::string>& before,
                 const std::optional<std::string>& after);

}  // namespace kestrova

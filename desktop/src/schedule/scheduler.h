// The scheduler step: once a second (and after consent and setSchedule)
// decide whether the worker may run now, start or stop it, and record why
// mining is paused. The decision is pure; the clock, the idle state and the
// worker come in through the small interfaces below.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/error.h"
#include "platform/json.h"
#include "schedule/idle_state.h"
#include "schedule/schedule.h"

namespace kestrova {

// Whether `now` lies in [from, to); a window with from > to crosses midnight.
// All in minutes of the day.
bool in_window(std::uint16_t from, std::uint16_t to, int now);

// "HH:MM", zero-padded, 24-hour clock.
std::string format_hhmm(int minutes_of_day);

// True when `update_status` has "app" holding an object whose "required" is true.
bool update_required(const Json& update_status);

// The pause text for this moment, or nothing when mining may run.
std::optional<std::string> choose_pause_text(const Schedule& schedule, int now_minutes,
                                             IdleReading idle, bool update_is_required);

// What the step reads from the world.
struct SchedulerWorld {
  virtual ~SchedulerWorld() = default;
  // Local wall-clock minutes since midnight (0..1439), zone offset of now.
  virtual int local_minutes_now() = 0;
  virtual IdleReading idle() = 0;
};

enum class WorkerPoll {
  None,     // no worker held
  Running,  // still running, or its state could not be read
  Exited,   // it has exited; the control has already forgotten it
};

// The session controller's hold on the worker process.
struct WorkerControl {
  virtual ~WorkerControl() = default;
  // Polls the held worker without waiting.
  virtual WorkerPoll poll_worker() = 0;
  // Ends the worker with confirmation. Ok: it is gone and forgotten. Error:
  // not confirmed, and the worker stays held.
  virtual Status terminate_worker() = 0;
  // Starts a worker for the current session and holds it.
  virtual Status spawn_worker() = 0;
};

// The part of the shell state the step reads and writes.
struct SchedulerState {
  bool session = false;
  const Schedule& schedule;
  const Json& update_status;
  std::optional<std::string>& pause_text;  // written by the step
};

// One step. Without a session nothing is touched and the result is false.
// Otherwise stores the pause text and acts:
//   paused and running      -> terminate (error if not confirmed), true
//   not paused, not running -> spawn (error if it fails), true
//   otherwise               -> false
Result<bool> run_schedule(SchedulerState& state, SchedulerWorld& world, WorkerControl& worker);

// The tick pushes the state object when the step changed the worker or the
// pause text differs from before the step.
bool should_push(bool changed, const std::optional<std::string>& before,
                 const std::optional<std::string>& after);

// The tick's stderr line for a failed step: "Kestrova schedule: {full}\n".
std::string schedule_error_line(const Error& error);

// Minutes since local midnight at `unix_seconds` (seconds dropped), with the
// zone's offset at that instant; TZ is read afresh on every call.
int local_minutes_at(std::int64_t unix_seconds);
// local_minutes_at(now).
int local_minutes_now();

// The real world: the wall clock and a process IdleState.
class RealSchedulerWorld final : public SchedulerWorld {
 public:
  explicit RealSchedulerWorld(const IdleState& idle) : idle_(idle) {}
  int local_minutes_now() override { return kestrova::local_minutes_now(); }
  IdleReading idle() override { return idle_.load(); }

 private:
  const IdleState& idle_;
};

}  // namespace kestrova

// The scheduler step over the shell state: whether the session's worker may
// run now, starting or stopping it, and the page's schedule state object.
// Every call is made with the state lock held.
#pragma once

#include "main/shell/shell_state.h"
#include "main/shell/worker_keeper.h"
#include "platform/error.h"
#include "platform/json.h"
#include "schedule/scheduler.h"

namespace kestrova {

class ScheduleStep {
 public:
  ScheduleStep(ShellState& state, SchedulerWorld& world, WorkerKeeper& worker)
      : state_(state), own_(state), world_(world), worker_(worker) {}

  // One step (see plan_schedule), acted on through the keeper: true when it
  // stopped or started the worker; an unconfirmed stop or a failed start is
  // the error. A worker found ended on its own is a crash for the next tick
  // to report, which ends the session; until then the step does nothing and
  // answers false.
  Result<bool> run();
  // The schedule state object the page shows (schedule_state), after a look
  // at the worker that reaps one that ended (WorkerKeeper::
  // reap_and_check_running: it may stop a group and block for one
  // termination deadline).
  Json reap_and_state_json();
  // The desktop's pause conditions as the step sees them.
  DesktopConditions desktop() { return world_.desktop(); }
  // The session ended: no pause to show (the resume memory stays).
  void forget_pause() { own_.pause_text.reset(); }

 private:
  const ShellState& state_;
  SchedulePosition& own_;  // the only part written here
  SchedulerWorld& world_;
  WorkerKeeper& worker_;
};

}  // namespace kestrova

/*
 * Reaps the worker, lets plan_schedule choose a move and carries it out through the keeper,
 * telling the world on each path whether the worker still runs.
 */
#include "main/shell/schedule_step.h"

#include "update/update_checker.h"

namespace kestrova {

Result<bool> ScheduleStep::run() {
  const bool running = worker_.reap_and_check_running();
  const bool session = state_.session.has_value();
  // An ended worker not yet reported skips planning, so no new one is spawned before a tick takes
  // the crash.
  if (worker_.exit_unreported()) {
    world_.after_step(session, running);
    return false;
  }
  SchedulerState view{session, state_.schedule, update_required(state_.update_status),
                      own_.pause_text, state_.pause_rules, own_.pause_memory};
  Status acted = Status::Ok();
  bool running_after = running;
  switch (plan_schedule(view, world_, running)) {
    case WorkerMove::kNone:
      world_.after_step(session, running);
      return false;
    case WorkerMove::kStop:
      acted = worker_.end();
      // A failed stop counts as still running, so after_step does not hear that the worker is gone
      // too early.
      running_after = !acted.ok();
      break;
    case WorkerMove::kStart:
      acted = worker_.spawn();
      running_after = acted.ok();
      break;
  }
  // Only now, with the worker's end confirmed, may a sleep that waits for it go on.
  world_.after_step(session, running_after);
  if (!acted.ok()) return acted.error();
  return true;
}

Json ScheduleStep::reap_and_state_json() {
  const bool running = worker_.reap_and_check_running();
  return schedule_state(state_.schedule, state_.session.has_value(), running, state_.pause_text,
                        world_.idle());
}

}  // namespace kestrova

#include "main/shell/schedule_step.h"

namespace kestrova {

Result<bool> ScheduleStep::run() {
  const bool running = worker_.reap_and_check_running();
  if (worker_.exit_unreported()) return false;
  SchedulerState view{state_.session.has_value(), state_.schedule, state_.update_status,
                      own_.pause_text, &state_.pause_rules, &own_.pause_memory};
  Status acted = Status::Ok();
  switch (plan_schedule(view, world_, running)) {
    case WorkerMove::kNone:
      return false;
    case WorkerMove::kStop:
      acted = worker_.end();
      break;
    case WorkerMove::kStart:
      acted = worker_.spawn();
      break;
  }
  if (!acted.ok()) return acted.error();
  return true;
}

Json ScheduleStep::reap_and_state_json() {
  const bool running = worker_.reap_and_check_running();
  return schedule_state(state_.schedule, state_.session.has_value(), running, state_.pause_text,
                        world_.idle());
}

}  // namespace kestrova

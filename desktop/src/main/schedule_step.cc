#include "main/schedule_step.h"

namespace kestrova {
namespace {

// The scheduler's view of the keeper; the worker has been looked at once
// just before the step.
class StepWorker final : public WorkerControl {
 public:
  StepWorker(WorkerKeeper& keeper, bool running) : keeper_(keeper), running_(running) {}
  WorkerPoll poll_worker() override { return running_ ? WorkerPoll::Running : WorkerPoll::None; }
  Status terminate_worker() override { return keeper_.end(); }
  Status spawn_worker() override { return keeper_.spawn(); }

 private:
  WorkerKeeper& keeper_;
  bool running_;
};

}  // namespace

Result<bool> ScheduleStep::run() {
  const bool running = worker_.alive();
  if (worker_.exit_unreported()) return false;
  SchedulerState view{state_.session.has_value(), state_.schedule, state_.update_status,
                      state_.pause_text};
  StepWorker worker(worker_, running);
  return run_schedule(view, world_, worker);
}

Json ScheduleStep::state_json() {
  const bool running = worker_.alive();
  return schedule_state(state_.schedule, state_.session.has_value(), running, state_.pause_text,
                        world_.idle());
}

}  // namespace kestrova

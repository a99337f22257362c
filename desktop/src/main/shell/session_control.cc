#include "main/shell/session_control.h"

#include "schedule/scheduler.h"

namespace kestrova {

std::optional<ActionResult> SessionControl::begin_start(const Message& message,
                                                        const std::string& page) {
  if (!state_.gpu.ok) return ActionResult(Error("no supported graphics card"));
  if (worker_.reap_and_check_running()) return ActionResult(Json("already running"));
  if (state_.session) return ActionResult(Json("already running"));
  if (update_required(state_.update_status)) return ActionResult(Json("Update required"));
  if (state_.starting) return ActionResult(Json("Mining is already starting."));
  if (!state_.worker_name) return ActionResult(Error("no worker name"));
  own_.starting = true;
  Status launched = starts_.launch(StartJob{message, page, state_.start_generation});
  if (!launched.ok()) {
    own_.starting = false;
    return ActionResult(launched.error());
  }
  return std::nullopt;
}

ActionResult SessionControl::finish_start(const StartReady& ready) {
  own_.starting = false;
  if (ready.generation != state_.start_generation) {
    return Json("Start was interrupted. Press Start mining again.");
  }
  if (worker_.reap_and_check_running()) return Json("already running");
  if (update_required(state_.update_status)) return Json("Update required");
  if (const auto* failure = std::get_if<std::string>(&ready.outcome)) {
    return Json(*failure + ". Mining was not started; try again later.");
  }
  if (!state_.worker_name) return Error("no worker name");
  std::string name = *state_.worker_name;
  if (!consent_.ask(name)) return Json("cancelled");
  own_.session = MiningSession{name, std::get<PoolConfig>(ready.outcome)};
  auto step = step_.run();
  if (!step) return step.error();
  return Json(state_.pause_text ? "scheduled" : "started");
}

bool SessionControl::mining() {
  const bool running = worker_.reap_and_check_running();
  return state_.session.has_value() || running;
}

Status SessionControl::stop() {
  end_session();
  return worker_.end();
}

void SessionControl::end_session() {
  ++own_.start_generation;
  own_.session.reset();
  step_.forget_pause();
  worker_.forget_exit();
}

bool SessionControl::take_crash() {
  (void)worker_.reap_and_check_running();
  if (!worker_.take_exit()) return false;
  own_.session.reset();
  step_.forget_pause();
  return true;
}

}  // namespace kestrova

#include "main/worker_keeper.h"

namespace kestrova {

bool WorkerKeeper::alive() {
  if (!worker_) return false;
  if (worker_->poll() == WorkerState::kRunning) return true;
  // Unless a stop is still waiting for the group, the worker ended on its own.
  if (!unconfirmed_) exit_unreported_ = true;
  return !end().ok();
}

Status WorkerKeeper::end() {
  if (!worker_) return Status::Ok();
  Status ended = worker_->terminate();
  unconfirmed_ = !ended.ok();
  if (ended.ok()) worker_.reset();
  return ended;
}

Status WorkerKeeper::spawn() {
  if (!state_.session) return Error("no mining session");
  auto spawned = spawner_.spawn(state_.session->worker_name, state_.session->pool);
  if (!spawned) return spawned.error();
  worker_ = std::move(*spawned);
  return Status::Ok();
}

}  // namespace kestrova

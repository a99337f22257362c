#include "main/worker_keeper.h"

namespace kestrova {

bool WorkerKeeper::alive() {
  if (!state_.worker) return false;
  if (state_.worker->poll() == WorkerStatus::kRunning) return true;
  // Unless a stop is still waiting for the group, the worker ended on its own.
  if (!state_.worker_unconfirmed) exit_unreported_ = true;
  return !end().ok();
}

Status WorkerKeeper::end() {
  if (!state_.worker) return Status::Ok();
  Status ended = state_.worker->terminate();
  state_.worker_unconfirmed = !ended.ok();
  if (ended.ok()) state_.worker.reset();
  return ended;
}

Status WorkerKeeper::spawn() {
  if (!state_.session) return Error("no mining session");
  auto spawned = spawner_.spawn(state_.session->worker_name, state_.session->pool);
  if (!spawned) return spawned.error();
  state_.worker = std::move(*spawned);
  return Status::Ok();
}

}  // namespace kestrova

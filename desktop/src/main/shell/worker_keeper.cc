#include "main/shell/worker_keeper.h"

namespace kestrova {

bool WorkerKeeper::reap_and_check_running() {
  if (!worker_) return false;
  if (worker_->poll() == WorkerState::kRunning) return true;
  // Unless a stop is still waiting for the group, the worker ended on its own.
  if (!unconfirmed_) exit_unreported_ = true;
  const bool after_failed_stop = stop_unconfirmed_;
  if (!confirm_end().ok()) return true;
  if (after_failed_stop) kept_gone_ = true;
  return false;
}

Status WorkerKeeper::end() {
  Status ended = confirm_end();
  stop_unconfirmed_ = !ended.ok();
  return ended;
}

Status WorkerKeeper::confirm_end() {
  if (!worker_) return Status::Ok();
  Status ended = worker_->terminate();
  unconfirmed_ = !ended.ok();
  if (ended.ok()) {
    worker_.reset();
    stop_unconfirmed_ = false;
  }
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

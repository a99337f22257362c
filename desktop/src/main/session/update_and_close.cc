#include "main/session/update_and_close.h"

#include "main/session/page_rules.h"

namespace kestrova {

void UpdateAndClose::on_update_status(const UpdateStatusChanged& changed) {
  state_.update_status = changed.report.status;
  if (changed.report.ready_dir) {
    if (state_.ready_update && *state_.ready_update != *changed.report.ready_dir) {
      world_.remover.remove(*state_.ready_update);
    }
    state_.ready_update = changed.report.ready_dir;
  }
  auto page = trusted_page_now(world_.page, world_.origin);
  if (page && *page == kMinePath) world_.page.update_status(state_.update_status);
}

bool UpdateAndClose::on_close_requested() {
  // A refusal counts only while the worker it was about is still held.
  if (!session_.stop_unconfirmed()) close_refused_ = false;
  Status stopped = session_.stop();
  if (!stopped.ok() && !close_refused_) {
    close_refused_ = true;
    world_.page.stop_failed();
    notify_if_away(world_.notifier, MiningEnd::kStopNotConfirmed);
    return false;
  }
  if (!stopped.ok()) {
    // Asked twice: a member that even SIGKILL cannot end yet never holds the
    // window for good; the kill already sent ends it once it can. Nothing is
    // installed while part of the old session may still run.
    world_.errors.line("Kestrova: " + stopped.error().full() + "\n");
    world_.loop.quit();
    return true;
  }
  if (state_.ready_update) {
    std::filesystem::path dir = std::move(*state_.ready_update);
    state_.ready_update.reset();
    world_.installer.install(dir);
  }
  world_.loop.quit();
  return true;
}

}  // namespace kestrova

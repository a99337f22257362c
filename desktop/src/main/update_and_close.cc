#include "main/update_and_close.h"

#include "main/page_rules.h"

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
  Status stopped = session_.stop();
  if (!stopped.ok()) {
    world_.page.stop_failed();
    notify_if_away(world_.notifier, MiningEnd::kStopNotConfirmed);
    return false;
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

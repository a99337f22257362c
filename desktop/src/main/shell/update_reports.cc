#include "main/shell/update_reports.h"

#include <utility>

#include "main/embed/page_rules.h"

namespace kestrova {

void UpdateReports::on_update_status(const UpdateStatusChanged& changed) {
  own_.update_status = changed.report.status;
  if (changed.report.ready_dir) {
    if (state_.ready_update && *state_.ready_update != *changed.report.ready_dir) {
      world_.remover.remove(*state_.ready_update);
    }
    own_.ready_update = changed.report.ready_dir;
  }
  auto page = trusted_page_now(world_.page, world_.origin);
  if (page && *page == kMinePath) world_.page.update_status(state_.update_status);
}

std::optional<std::filesystem::path> UpdateReports::take_ready_update() {
  if (!own_.ready_update) return std::nullopt;
  std::filesystem::path dir = std::move(*own_.ready_update);
  own_.ready_update.reset();
  return dir;
}

}  // namespace kestrova

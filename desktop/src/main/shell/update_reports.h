// The update checker's reports, as they reach the shell: each one replaces
// the stored update status, keeps the newest ready update (removing the one
// it replaces) and reaches the "/mine" page. Every call is made with the
// state lock held.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "main/shell/seams.h"
#include "main/shell/shell_events.h"
#include "main/shell/shell_state.h"

namespace kestrova {

struct UpdateWorld {
  Page& page;
  UpdateDirRemover& remover;
  std::string origin;  // the selected server origin
};

class UpdateReports {
 public:
  UpdateReports(ShellState& state, UpdateWorld world)
      : state_(state), own_(state), world_(std::move(world)) {}

  void on_update_status(const UpdateStatusChanged& changed);
  // The ready update, handed over once for installing; nothing when none is
  // ready.
  std::optional<std::filesystem::path> take_ready_update();

 private:
  const ShellState& state_;
  UpdateRecord& own_;
  UpdateWorld world_;
};

}  // namespace kestrova

// The shell's own files in the application data directory: the schedule file,
// the pause rules and the miner's session log. The directory is chosen once, by the caller,
// so nothing here reads the environment.
#pragma once

#include <filesystem>

#include "miner/session_log.h"
#include "platform/error.h"
#include "schedule/pause_rules.h"
#include "schedule/schedule.h"

namespace kestrova {

class ShellStorage {
 public:
  explicit ShellStorage(std::filesystem::path data_dir) : dir_(std::move(data_dir)) {}

  // The saved schedule, or the default when there is none or it is unreadable.
  Schedule load_schedule() const { return load_schedule_from(dir_); }
  Status save_schedule(const Schedule& schedule) const { return save_schedule_in(dir_, schedule); }
  // The saved pause rules, or both on (with why a file there was not used).
  LoadedPauseRules load_pause_rules() const { return load_pause_rules_from(dir_); }
  Status save_pause_rules(const PauseRules& rules) const { return save_pause_rules_in(dir_, rules); }
  // Where the worker writes the current session's miner output.
  std::filesystem::path miner_log() const { return dir_ / kSessionLogName; }

 private:
  std::filesystem::path dir_;
};

}  // namespace kestrova

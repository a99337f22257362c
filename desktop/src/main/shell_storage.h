// The shell's own files in the application data directory: the schedule file
// and the miner's session log. The directory is chosen once, by the caller,
// so nothing here reads the environment.
#pragma once

#include <filesystem>

#include "miner/worker.h"
#include "platform/error.h"
#include "schedule/schedule.h"

namespace kestrova {

class ShellStorage {
 public:
  explicit ShellStorage(std::filesystem::path data_dir) : dir_(std::move(data_dir)) {}

  // The saved schedule, or the default when there is none or it is unreadable.
  Schedule load_schedule() const { return load_schedule_from(dir_); }
  Status save_schedule(const Schedule& schedule) const { return save_schedule_in(dir_, schedule); }
  // Where the worker writes the current session's miner output.
  std::filesystem::path miner_log() const { return dir_ / kSessionLogName; }

 private:
  std::filesystem::path dir_;
};

}  // namespace kestrova

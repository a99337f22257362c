// ShellState: the shell's one state record, read and written only on the
// main thread with its lock held for a whole handler run. The worker process
// is not in it: WorkerKeeper holds that, under the same lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "main/session/gpu_detect.h"
#include "main/session/seams.h"
#include "miner/pool_config.h"
#include "platform/json.h"
#include "schedule/pause_conditions.h"
#include "schedule/pause_rules.h"
#include "schedule/schedule.h"

namespace kestrova {

struct MiningSession {
  std::string worker_name;
  PoolConfig pool;
};

struct ShellState {
  std::mutex lock;
  GpuReport gpu;
  std::optional<std::string> worker_name;
  std::optional<std::filesystem::path> ready_update;
  std::optional<MiningSession> session;
  std::optional<std::string> pause_text;
  Schedule schedule;
  PauseRules pause_rules;
  PauseMemory pause_memory;
  Json update_status;
  std::unique_ptr<ClipboardHolder> clipboard;
  std::uint64_t start_generation = 0;
  bool starting = false;
};

}  // namespace kestrova

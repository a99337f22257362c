// ShellState: the shell's one state record, read and written only on the
// main thread with its lock held for a whole handler run. The worker process
// is not in it: WorkerKeeper holds that, under the same lock.
//
// Each part has one writer once the controller runs. Start-up fills the
// record first (the graphics card, the saved choices, the first update
// status); after that every piece reads the whole record through a const
// reference and writes only its own part, which it holds by a reference of
// that part's type, so a write to another piece's part does not compile.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "main/shell/gpu_detect.h"
#include "main/shell/seams.h"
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

// Set by start-up before the controller exists; only read afterwards.
struct StartUpFacts {
  GpuReport gpu;
};

// What the page chose, written by BridgeActions (start-up loads the saved
// schedule and pause rules).
struct UserChoices {
  std::optional<std::string> worker_name;
  Schedule schedule;
  PauseRules pause_rules;
  std::unique_ptr<ClipboardHolder> clipboard;  // opened at the first copy
};

// The mining session and a start in preparation, written by SessionControl.
struct SessionRecord {
  std::optional<MiningSession> session;
  std::uint64_t start_generation = 0;  // a start prepared under an older one is stale
  bool starting = false;
};

// Where the scheduler stands, written by ScheduleStep (SessionControl asks
// it to forget the pause when the session ends).
struct SchedulePosition {
  std::optional<std::string> pause_text;
  PauseMemory pause_memory;
};

// The update checker's news, written by UpdateReports (start-up sets the
// first status); the close path takes the ready update to install it.
struct UpdateRecord {
  Json update_status;
  std::optional<std::filesystem::path> ready_update;
};

struct ShellState : StartUpFacts, UserChoices, SessionRecord, SchedulePosition, UpdateRecord {
  std::mutex lock;
};

}  // namespace kestrova

// The worker launch mode (--miner-worker NAME).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "miner/miner_install.h"
#include "miner/pool_config.h"
#include "miner/session_log.h"
#include "platform/error.h"

namespace kestrova {

// The session log's first line (with its line feed): which miner runs, and
// that the user started it.
std::string session_log_header();
// The line written to the session log when installing or running the miner failed.
std::string session_failure_line(const Error& error);

// Runs the whole worker: name rule, parent-link handshake on stdin,
// process-group check, child subreaper (so the miner's orphans stay below
// it), watchdog, pool settings from the environment, then
// run_worker_session with the built-in miner source; once that ends, every
// process the miner left behind is killed before the worker returns.
Status run_worker(const std::string& name);

// The worker's session once its owner is proven: takes miner.lock (busy is
// "Another Kestrova miner is already running"), removes the launch
// directories and partial downloads that killed sessions left behind,
// truncates the session log (never through a symbolic link; created 0600)
// and writes the header, installs the miner from `source` and runs it; a
// failure of those two is also written to the log.
Status run_worker_session(const std::string& name, const PoolConfig& config,
                          const MinerSource& source);

}  // namespace kestrova

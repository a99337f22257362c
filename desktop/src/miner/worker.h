// The worker launch mode (--miner-worker NAME).
#pragma once

#include <string>

#include "platform/error.h"

namespace kestrova {

// Runs the whole worker: name rule, parent-link handshake, process-group check,
// watchdog, pool settings from the environment, miner.lock, session log,
// install and run of the miner.
Status run_worker(const std::string& name);

}  // namespace kestrova

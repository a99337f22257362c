// The real WorkerSpawner: each worker is this executable in its worker
// launch mode, started as its own process group's leader. It is started from
// the running image itself, never from the path the shell was started as:
// an upgrade under a running shell replaces or removes that file, and the
// worker must be the very program that the shell is.
#pragma once

#include <memory>
#include <string>

#include "main/session/seams.h"

namespace kestrova {

// Workers are this executable in --miner-worker mode with the pool settings
// in KESTROVA_POOL_*, in a new process group, behind a parent-link pipe.
class ProcessWorkerSpawner final : public WorkerSpawner {
 public:
  Result<std::unique_ptr<Worker>> spawn(const std::string& worker_name,
                                        const PoolConfig& pool) override;
};

}  // namespace kestrova

// Starting workers: the interface the shell holds, and the real spawner, for
// which each worker is this executable in its worker launch mode, started as
// its own process group's leader.
#pragma once

#include <memory>
#include <string>

#include "miner/pool_config.h"
#include "platform/error.h"
#include "process/worker_handle.h"

namespace kestrova {

// Starts a worker mining for `worker_name` with the pool settings; the
// caller holds it (the shell's WorkerKeeper). Dropping a worker terminates its group
// (result ignored).
class WorkerSpawner {
 public:
  virtual ~WorkerSpawner() = default;
  virtual Result<std::unique_ptr<Worker>> spawn(const std::string& worker_name,
                                                const PoolConfig& pool) = 0;
};

// Workers are this executable in --miner-worker mode with the pool settings
// in KESTROVA_POOL_*, in a new process group, behind a parent-link pipe.
// They start from the running image itself, never from the path the shell
// was started as: an upgrade under a running shell replaces or removes that
// file, and a worker must be the very program the shell is.
class ProcessWorkerSpawner final : public WorkerSpawner {
 public:
  Result<std::unique_ptr<Worker>> spawn(const std::string& worker_name,
                                        const PoolConfig& pool) override;
};

}  // namespace kestrova

#include "process/worker_spawner.h"

#include "platform/spawn.h"
#include "process/worker_process.h"

namespace kestrova {

Result<std::unique_ptr<Worker>> ProcessWorkerSpawner::spawn(const std::string& worker_name,
                                                            const PoolConfig& pool) {
  auto process = spawn_worker_process({kRunningExecutable, "--miner-worker", worker_name},
                                      pool_config_env(pool));
  if (!process) return process.error();
  return std::unique_ptr<Worker>(std::make_unique<WorkerProcess>(std::move(*process)));
}

}  // namespace kestrova

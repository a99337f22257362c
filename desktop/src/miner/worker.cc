#include "miner/worker.h"

namespace kestrova {

Status run_worker(const std::string&) { return Error("The miner worker is not built yet"); }

}  // namespace kestrova

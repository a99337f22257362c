// What other threads post into the shell's event loop.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "main/embed/bridge_message.h"
#include "miner/pool_config.h"
#include "update/update_checker.h"

namespace kestrova {

// A posted text that passed the bridge checks, with the page it came from.
struct BridgeRequest {
  Message message;
  std::string page;
};

// The pool settings of a `start`, fetched off the main thread.
struct StartReady {
  Message message;
  std::string page;
  std::uint64_t generation = 0;
  std::variant<PoolConfig, std::string> outcome;  // settings, or the error's text
};

struct UpdateStatusChanged {
  UpdateReport report;
};

using ShellEvent = std::variant<BridgeRequest, StartReady, UpdateStatusChanged>;

}  // namespace kestrova

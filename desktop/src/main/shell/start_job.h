// A start's preparation off the main thread, as the shell asks for it (the
// real one is ui/start_launcher: the pool-settings fetch on a thread).
#pragma once

#include <cstdint>
#include <string>

#include "main/embed/bridge_message.h"
#include "platform/error.h"

namespace kestrova {

// What a start thread needs to know to post StartReady later.
struct StartJob {
  Message message;
  std::string page;
  std::uint64_t generation = 0;
};

// Starts the preparation of a start; its StartReady arrives later as a loop
// event. An error means nothing was started and nothing will arrive.
class StartLauncher {
 public:
  virtual ~StartLauncher() = default;
  virtual Status launch(StartJob job) = 0;
};

}  // namespace kestrova

// The real StartLauncher: a start's pool settings are fetched on a thread
// of its own, whose answer comes back to the loop as StartReady.
#pragma once

#include <string>

#include "main/ui/event_loop.h"
#include "main/shell/seams.h"

namespace kestrova {

// One detached thread per start: fetches the pool settings from `origin` and
// posts StartReady.
class ThreadStartLauncher final : public StartLauncher {
 public:
  ThreadStartLauncher(std::string origin, ShellLoop::Proxy proxy)
      : origin_(std::move(origin)), proxy_(std::move(proxy)) {}
  Status launch(StartJob job) override;

 private:
  std::string origin_;
  ShellLoop::Proxy proxy_;
};

}  // namespace kestrova

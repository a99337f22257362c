// The real LoopControl: ending the shell's event loop.
#pragma once

#include "main/ui/event_loop.h"
#include "main/shell/seams.h"

namespace kestrova {

class ShellLoopControl final : public LoopControl {
 public:
  explicit ShellLoopControl(ShellLoop& loop) : loop_(loop) {}
  void quit() override { loop_.quit(); }

 private:
  ShellLoop& loop_;
};

}  // namespace kestrova

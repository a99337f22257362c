// The real LoopControl: ending the shell's event loop.
#pragma once

#include "main/shell/loop_control.h"
#include "main/ui/event_loop.h"

namespace kestrova {

class ShellLoopControl final : public LoopControl {
 public:
  explicit ShellLoopControl(ShellLoop& loop) : loop_(loop) {}
  void quit() override { loop_.quit(); }

 private:
  ShellLoop& loop_;
};

}  // namespace kestrova

// The end of the shell's event loop, as the shell asks for it (the real one
// is ui/loop_control).
#pragma once

namespace kestrova {

// Ends the event loop; the process then exits with status 0.
class LoopControl {
 public:
  virtual ~LoopControl() = default;
  virtual void quit() = 0;
};

}  // namespace kestrova

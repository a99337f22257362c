// Worker: the one view of a started worker that the shell and the scheduler
// share. A worker is polled without waiting and ended with confirmation;
// how it is started (name, pool settings) is the starter's business.
#pragma once

#include "platform/error.h"

namespace kestrova {

enum class WorkerState { kRunning, kExited };

class Worker {
 public:
  virtual ~Worker() = default;
  // Non-blocking; a failing poll counts as kRunning. After a terminate that
  // failed, kExited also means that no member of the group is left.
  virtual WorkerState poll() = 0;
  // Confirmed end of the whole group, waiting at most one termination
  // deadline; an error leaves the worker usable for another attempt.
  virtual Status terminate() = 0;
};

}  // namespace kestrova

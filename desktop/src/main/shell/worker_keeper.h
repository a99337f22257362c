// The shell's one hold on the worker process. It answers whether the worker
// still runs (reaping one that ended), ends it with confirmation, starts one
// for the session, and remembers an end on its own until the tick reports
// it as a crash. This is the only code that polls or drops the worker. Every
// call is made with the state lock held.
#pragma once

#include <memory>
#include <utility>

#include "main/shell/seams.h"
#include "main/shell/shell_state.h"
#include "process/worker_handle.h"

namespace kestrova {

class WorkerKeeper {
 public:
  WorkerKeeper(const ShellState& state, WorkerSpawner& spawner)
      : state_(state), spawner_(spawner) {}

  // Polls the held worker; true while it runs. One that has ended is reaped:
  // the rest of its group is stopped, which may block for one termination
  // deadline, and the worker is forgotten once the group is confirmed gone;
  // until then it counts as running. An end outside a stop is kept as an
  // unreported exit, whichever caller sees it first.
  bool reap_and_check_running();
  // Ends the held worker's group with confirmation and forgets it; when the
  // end is not confirmed the worker is kept, counting as running until its
  // whole group is gone, and the next attempt tries again.
  Status end();
  // Starts a worker for the current session and holds it.
  Status spawn();
  // A worker is held: running, or ended with its group not yet confirmed gone.
  bool held() const { return worker_ != nullptr; }

  // The worker ended on its own and no tick has reported it yet.
  bool exit_unreported() const { return exit_unreported_; }
  // True once for each unreported exit.
  bool take_exit() { return std::exchange(exit_unreported_, false); }
  // The session such an exit would end is gone already.
  void forget_exit() { exit_unreported_ = false; }

  // The last end() asked for was not confirmed and its worker is still held.
  bool stop_unconfirmed() const { return stop_unconfirmed_; }
  // True once when a worker kept after an unconfirmed end() has gone at last:
  // whoever was told that stop failed still thinks it runs.
  bool take_kept_gone() { return std::exchange(kept_gone_, false); }

 private:
  Status confirm_end();

  const ShellState& state_;  // reads the session only
  WorkerSpawner& spawner_;
  std::unique_ptr<Worker> worker_;
  // `worker_` was killed but its end is not confirmed; its going is no crash.
  bool unconfirmed_ = false;
  // The last end() asked for failed (not only the clean-up after a crash).
  bool stop_unconfirmed_ = false;
  bool kept_gone_ = false;
  bool exit_unreported_ = false;
};

}  // namespace kestrova

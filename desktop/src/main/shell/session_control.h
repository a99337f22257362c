// The mining session: a start (refusals, preparation off the main thread,
// consent, the first scheduler step), a stop, and the crash the tick reports
// when the worker ends on its own. Every call is made with the state lock
// held.
#pragma once

#include <optional>
#include <string>

#include "main/embed/bridge_message.h"
#include "main/shell/schedule_step.h"
#include "main/shell/seams.h"
#include "main/shell/shell_events.h"
#include "main/shell/shell_state.h"
#include "main/shell/worker_keeper.h"

namespace kestrova {

class SessionControl {
 public:
  SessionControl(ShellState& state, WorkerKeeper& worker, ScheduleStep& step,
                 ConsentPrompt& consent, StartLauncher& starts)
      : state_(state),
        own_(state),
        worker_(worker),
        step_(step),
        consent_(consent),
        starts_(starts) {}

  // `start` from `page`: a refusal is answered at once; nullopt when the
  // preparation went ahead and its StartReady will be answered instead.
  std::optional<ActionResult> begin_start(const Message& message, const std::string& page);
  // The answer to a prepared start: a stop or a new name meanwhile
  // interrupts it; otherwise consent, the session, and its first step.
  ActionResult finish_start(const StartReady& ready);
  // A prepared start whose page went away: no answer, and a new start may go.
  void drop_start() { own_.starting = false; }

  // A session, or a worker still running (one that ended is reaped first,
  // see WorkerKeeper::reap_and_check_running).
  bool mining();
  // Ends the session and its worker; an error means the worker's end was not
  // confirmed and the worker is kept for another attempt.
  Status stop();
  // The session half of a stop: no session, no pause, no crash to report,
  // and a start in preparation is interrupted.
  void end_session();
  // True once when the worker has ended on its own; the session ends with it.
  bool take_crash();
  // A stop was not confirmed and its worker is still held.
  bool stop_unconfirmed() const { return worker_.stop_unconfirmed(); }

 private:
  const ShellState& state_;
  SessionRecord& own_;  // the only part written here
  WorkerKeeper& worker_;
  ScheduleStep& step_;
  ConsentPrompt& consent_;
  StartLauncher& starts_;
};

}  // namespace kestrova

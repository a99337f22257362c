// The shell's decision logic on the main thread, behind three entry points:
// events from the loop (bridge requests, prepared starts, update reports),
// the once-a-second tick, and the close request. Each takes the state lock
// for its whole run. Bridge requests and prepared starts are answered only
// while the page that asked is still the one shown. The jobs themselves live
// in their own pieces (bridge_actions, session_control, schedule_step,
// update_reports, close_path, worker_keeper); it reaches the world only
// through the seams, and production wires the real ones in ui/shell.cc.
#pragma once

#include <string>

#include "main/shell/bridge_actions.h"
#include "main/shell/close_path.h"
#include "main/shell/desktop_notifier.h"
#include "main/shell/schedule_step.h"
#include "main/shell/seams.h"
#include "main/shell/session_control.h"
#include "main/shell/shell_events.h"
#include "main/shell/shell_state.h"
#include "main/shell/shell_storage.h"
#include "main/shell/update_reports.h"
#include "main/shell/worker_keeper.h"
#include "schedule/scheduler.h"

namespace kestrova {

struct ShellWorld {
  Page& page;
  Opener& opener;
  ClipboardSource& clipboard;
  ConsentPrompt& consent;
  WorkerSpawner& spawner;
  StartLauncher& starts;
  LoopControl& loop;
  UpdateInstaller& installer;
  UpdateDirRemover& remover;
  SchedulerWorld& schedule_world;  // local clock and idle state
  ErrorSink& errors;               // the tick's error lines
  ShellStorage storage;            // the schedule file and the miner log
  std::string origin;              // the selected server origin
  bool backup = false;             // it is the backup origin
  std::string roblox_host;
  // Hears when mining ends without the user asking; none: the desktop is
  // not told.
  DesktopNotifier* notifier = nullptr;
};

class ShellController {
 public:
  ShellController(ShellState& state, ShellWorld world);
  ShellController(const ShellController&) = delete;
  ShellController& operator=(const ShellController&) = delete;

  void handle(const ShellEvent& event);
  // Reports a crash, runs the scheduler step, and pushes the schedule state
  // to the page when the step changed something. A failed step ends the
  // session (its worker is not waited for a second time) and is written to
  // the error sink.
  void tick();
  // True when the window may close (the loop has been ended).
  bool on_close_requested();

 private:
  void on_bridge_request(const BridgeRequest& request);
  void on_start_ready(const StartReady& ready);

  ShellState& state_;
  ShellWorld world_;
  WorkerKeeper worker_;
  ScheduleStep step_;
  SessionControl session_;
  BridgeActions actions_;
  UpdateReports updates_;
  ClosePath closing_;
};

}  // namespace kestrova

// The shell's decision logic on the main thread: bridge dispatch and the 13
// desktop actions, the session controller (start with consent, stop, spawn,
// crash detection), the once-a-second tick, the close path and update
// reports. It reaches the world only through the seams, so every decision
// table can be driven by fakes; production wires the real ones in shell.cc.
#pragma once

#include <optional>
#include <string>

#include "main/bridge_message.h"
#include "main/desktop_notifier.h"
#include "main/seams.h"
#include "main/shell_events.h"
#include "main/shell_state.h"
#include "schedule/scheduler.h"

namespace kestrova {

inline constexpr const char* kCrashScript = "window.onMinerCrash?.()";
inline constexpr const char* kStopFailedScript = "window.onMinerStopFailed?.()";

struct ShellWorld {
  PageSink& page;
  Opener& opener;
  ClipboardSource& clipboard;
  ConsentPrompt& consent;
  WorkerSpawner& spawner;
  StartLauncher& starts;
  LoopControl& loop;
  UpdateInstaller& installer;
  UpdateDirRemover& remover;
  SchedulerWorld& schedule_world;  // local clock and idle state
  std::string origin;              // the selected server origin
  bool backup = false;             // it is the backup origin
  std::string roblox_host;
  // Hears when mining ends without the user asking; none: the desktop is
  // not told.
  DesktopNotifier* notifier = nullptr;
};

class ShellController {
 public:
  ShellController(ShellState& state, ShellWorld world) : state_(state), world_(std::move(world)) {}

  // Event-loop entry points; each takes the state lock for its whole run.
  void handle(const ShellEvent& event);
  void on_bridge_request(const BridgeRequest& request);
  void on_start_ready(const StartReady& ready);
  void on_update_status(const UpdateStatusChanged& changed);
  void tick();
  // True when the window may close (the loop has been ended).
  bool on_close_requested();

  // The page rule, the action table and the start/quit routing. nullopt: no
  // reply now (a granted quit, a start that went ahead, or a target handed to
  // the desktop opener, which is answered when the launcher has ended).
  std::optional<ActionResult> dispatch_action(const Message& message, const std::string& page);

  // Lock held by the caller.
  Status stop_session();
  // Polls the held worker. One that has ended is forgotten once its group is
  // confirmed gone (waiting at most one termination deadline); until then it
  // counts as alive. An end on its own, outside a stop, is kept for the next
  // tick to report as a crash, whatever polls see it first.
  bool worker_alive();
  Json current_schedule_state();

 private:
  class Worker;
  std::optional<ActionResult> check_start(const Message& message, const std::string& page);
  ActionResult finish_start(const StartReady& ready);
  ActionResult set_worker(const Message& message);
  ActionResult set_schedule(const Message& message);
  ActionResult copy_phrase(const Message& message);
  std::optional<ActionResult> open_miner_log(const Message& message, const std::string& page);
  void open_then_reply(const Message& message, const std::string& page, const std::string& target);
  Result<bool> schedule_step();
  void on_tick_start();
  // The session half of a stop: no session, no pause, no crash to report.
  void end_session();
  // Ends the held worker's group with confirmation and forgets it; when the
  // end is not confirmed the handle is kept for the next attempt.
  Status end_worker();
  void tell_desktop(MiningEnd end);
  std::optional<std::string> trusted_path_now();
  void reply(const Message& message, const ActionResult& result);

  ShellState& state_;
  ShellWorld world_;
  // The worker ended on its own and no tick has reported it yet.
  bool exit_unreported_ = false;
};

}  // namespace kestrova

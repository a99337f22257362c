/*
 * Answers page requests, start results and update reports, and drives the mining worker from one
 * shared ShellState. Events enter through handle, while tick and on_close_requested are called
 * directly; these entry points take state_.lock and the helpers below them rely on it being held.
 * A start takes two stages: check_start launches a job, and on_start_ready later asks for consent,
 * creates the session and runs a schedule step. A session and a worker are separate things, since
 * a paused session has no worker and a worker whose end is not confirmed can outlive its session.
 */
#include "main/controller.h"

#include <sys/stat.h>

#include <cstdio>

#include "main/page_rules.h"
#include "main/text_rules.h"
#include "miner/worker_name.h"
#include "platform/data_dir.h"

namespace kestrova {
namespace {

Error action_error(const char* why) { return Error(why); }

// The pointer refers into message and is good only as long as message is. Null covers both args
// that are no array and an empty array; further arguments are ignored.
const Json* first_arg(const Message& message) {
  if (!message.args.is_array() || message.args.empty()) return nullptr;
  return &message.args[0];
}

}  // namespace

// The scheduler's hold on the worker, over ShellState and the spawner. The
// worker has been looked at once just before the step (schedule_step).
class ShellController::Worker final : public WorkerControl {
 public:
  Worker(ShellController& owner, bool running) : owner_(owner), running_(running) {}
  // Answers from the value taken at construction, so a terminate or spawn within the same step
  // does not change it.
  WorkerPoll poll_worker() override { return running_ ? WorkerPoll::Running : WorkerPoll::None; }
  Status terminate_worker() override { return owner_.end_worker(); }
  Status spawn_worker() override {
    auto& state = owner_.state_;
    // The session supplies the name and pool read below, so it must be set before a step that may
    // spawn. On either error state.worker keeps its old value.
    if (!state.session) return Error("no mining session");
    auto spawned = owner_.world_.spawner.spawn(state.session->worker_name, state.session->pool);
    if (!spawned) return spawned.error();
    state.worker = std::move(*spawned);
    return Status::Ok();
  }

 private:
  ShellController& owner_;
  bool running_;
};

void ShellController::handle(const ShellEvent& event) {
  std::visit(
      [this](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        // Each event type compiles to just its own branch, and the handler called takes the lock
        // itself, so none is held here.
        if constexpr (std::is_same_v<T, BridgeRequest>) on_bridge_request(e);
        if constexpr (std::is_same_v<T, StartReady>) on_start_ready(e);
        if constexpr (std::is_same_v<T, UpdateStatusChanged>) on_update_status(e);
      },
      event);
}

// Empty both when the view has no URL and when the URL fails the trusted-page test; callers treat
// the two alike and send nothing.
std::optional<std::string> ShellController::trusted_path_now() {
  auto url = world_.page.current_url();
  if (!url) return std::nullopt;
  return trusted_page_path(*url, world_.origin);
}

// The script runs in whatever page is loaded at that moment, so callers first check that the page
// that asked is still the current one.
void ShellController::reply(const Message& message, const ActionResult& result) {
  world_.page.eval_in_page(reply_script(message, result));
}

void ShellController::on_bridge_request(const BridgeRequest& request) {
  auto page = trusted_path_now();
  // A request whose page has been left is dropped without a reply, before the lock is taken or any
  // action runs.
  if (!page || *page != request.page) return;
  std::lock_guard guard(state_.lock);
  auto result = dispatch_action(request.message, request.page);
  if (result) reply(request.message, *result);
}

// Runs with state_.lock held. An action counts only on the page it belongs to: "start" posted from
// the payouts page matches no branch and gets the "unknown action" error. An empty result means no
// reply now, because the loop is quitting or a later callback will answer.
std::optional<ActionResult> ShellController::dispatch_action(const Message& message,
                                                             const std::string& page) {
  const std::string& method = message.method;
  const bool on_mine = page == kMinePath;
  const bool on_payouts = page == kPayoutsPath;
  if (method == "quit" && on_mine && !state_.gpu.ok) {
    world_.loop.quit();
    return std::nullopt;
  }
  if (method == "start" && on_mine) {
    return check_start(message, page);
  }

  // nullopt: handed to the desktop opener, which replies when it has ended.
  std::optional<ActionResult> result = action_error("unknown action");
  if (on_mine && method == "setWorker") {
    result = set_worker(message);
  } else if (on_mine && method == "stop") {
    Status stopped = stop_session();
    result = stopped.ok() ? ActionResult(Json("stopped")) : ActionResult(stopped.error());
  } else if (on_mine && method == "isRunning") {
    bool running = state_.session.has_value();
    // Called even when a session exists, because it also notices a worker that has ended. A paused
    // session counts as running, and so does a worker left without a session after an unconfirmed
    // stop.
    if (worker_alive()) running = true;
    result = Json(running);
  } else if (on_mine && method == "getUpdateStatus") {
    result = state_.update_status;
  } else if (on_mine && method == "openMinerLog") {
    result = open_miner_log(message, page);
  } else if (on_mine && method == "getSchedule") {
    result = current_schedule_state();
  } else if (on_mine && method == "setSchedule") {
    result = set_schedule(message);
  } else if (on_payouts && method == "copyVerificationPhrase") {
    result = copy_phrase(message);
  } else if (on_payouts && method == "openRobloxProfile") {
    open_then_reply(message, page, roblox_profile_address(world_.roblox_host));
    result.reset();
  } else if (on_mine && method == "getGpu") {
    result = gpu_report_json(state_.gpu);
  } else if ((on_mine || on_payouts) && method == "getServer") {
    Json answer = Json::object();
    answer["backup"] = world_.backup;
    result = answer;
  }
  // "quit" from "/mine" with a supported card, and anything unlisted, stays a failure.
  return result;
}

ActionResult ShellController::set_worker(const Message& message) {
  if (!state_.gpu.ok) return action_error("no supported graphics card");
  const Json* arg = first_arg(message);
  if (!arg || !arg->is_string()) return action_error("worker name must be a string");
  std::string name = trim_unicode_space(arg->get<std::string>());
  if (!valid_worker_name(name)) return action_error("invalid worker name");
  // Sending the current name again leaves mining untouched. A new name first stops the session,
  // which also voids a start in progress; if the worker's end is not confirmed, the old name
  // stays.
  if (!state_.worker_name || *state_.worker_name != name) {
    Status stopped = stop_session();
    if (!stopped.ok()) return stopped.error();
    state_.worker_name = name;
  }
  return Json("ok");
}

ActionResult ShellController::set_schedule(const Message& message) {
  const Json* arg = first_arg(message);
  if (!arg) return action_error("missing schedule");
  auto schedule = schedule_from_argument(*arg);
  if (!schedule) return schedule.error();
  // Saved before it replaces the schedule in memory, so a failed write leaves the old one in
  // force. The step then applies the new one at once instead of at the next tick.
  Status saved = save_schedule(*schedule);
  if (!saved.ok()) return saved.error();
  state_.schedule = *schedule;
  auto step = schedule_step();
  if (!step) return step.error();
  return current_schedule_state();
}

ActionResult ShellController::copy_phrase(const Message& message) {
  const Json* arg = first_arg(message);
  std::string phrase = arg && arg->is_string() ? arg->get<std::string>() : std::string();
  // The limit counts bytes, not characters: 160 pass and 161 fail. A missing or non-string
  // argument becomes an empty phrase, has no six words and so answers false, not an error.
  if (phrase.size() > 160) return Json(false);
  if (split_unicode_words(phrase).size() != 6) return Json(false);
  // Opened on first use and kept in state_ for later copies; a failed open is tried again by the
  // next request.
  if (!state_.clipboard) {
    state_.clipboard = world_.clipboard.open_clipboard();
    if (!state_.clipboard) return Json(false);
  }
  return Json(state_.clipboard->set_text(phrase));
}

std::optional<ActionResult> ShellController::open_miner_log(const Message& message,
                                                            const std::string& page) {
  auto dir = data_dir();
  if (!dir) return ActionResult(dir.error());
  std::filesystem::path log = *dir / "miner-session.log";
  struct stat info {};
  // A log that does not exist yet, or a directory of that name, answers false at once and the
  // opener is never called.
  if (::stat(log.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return ActionResult(Json(false));
  open_then_reply(message, page, log.string());
  return std::nullopt;
}

void ShellController::open_then_reply(const Message& message, const std::string& page,
                                      const std::string& target) {
  // The launcher may run a program in the foreground for as long as the user
  // keeps it open, so nothing waits for it: the reply goes out when it ends.
  // Only the page is touched then, never ShellState, so a reply that lands
  // while a handler holds the lock (the consent dialog's nested loop) is safe.
  world_.opener.open(target, [this, message, page](bool launched) {
    auto now = trusted_path_now();
    if (now && *now == page) reply(message, Json(launched));
  });
}

Json ShellController::current_schedule_state() {
  // May drop an ended worker, but the session stays until the next tick reports the crash, so the
  // state can show a session with nothing running.
  bool running = worker_alive();
  return schedule_state(state_.schedule, state_.session.has_value(), running, state_.pause_text,
                        world_.schedule_world.idle());
}

Result<bool> ShellController::schedule_step() {
  // A worker found ended on its own is a crash for the next tick to report,
  // which ends the session; the step must not start another one meanwhile.
  const bool running = worker_alive();
  if (exit_unreported_) return false;
  SchedulerState view{state_.session.has_value(), state_.schedule, state_.update_status,
                      state_.pause_text};
  Worker worker(*this, running);
  return run_schedule(view, world_.schedule_world, worker);
}

// ---- session controller ----------------------------------------------------

std::optional<ActionResult> ShellController::check_start(const Message& message,
                                                         const std::string& page) {
  if (!state_.gpu.ok) return ActionResult(action_error("no supported graphics card"));
  // Tested apart from the session, since a worker whose stop was not confirmed has none and must
  // still block a second start.
  if (worker_alive()) return ActionResult(Json("already running"));
  if (state_.session) return ActionResult(Json("already running"));
  if (update_required(state_.update_status)) return ActionResult(Json("Update required"));
  if (state_.starting) return ActionResult(Json("Mining is already starting."));
  if (!state_.worker_name) return ActionResult(action_error("no worker name"));
  // Set before the launch so that a second "start" is refused while the job runs. The job carries
  // the current generation, which finish_start compares; a failed launch clears the flag, as no
  // StartReady will.
  state_.starting = true;
  Status launched = world_.starts.launch(StartJob{message, page, state_.start_generation});
  if (!launched.ok()) {
    state_.starting = false;
    return ActionResult(launched.error());
  }
  return std::nullopt;
}

void ShellController::on_start_ready(const StartReady& ready) {
  std::lock_guard guard(state_.lock);
  auto page = trusted_path_now();
  if (!page || *page != ready.page) {
    // Cleared here too, or leaving the page during a start would block every later one.
    state_.starting = false;
    return;
  }
  ActionResult result = finish_start(ready);
  reply(ready.message, result);
}

ActionResult ShellController::finish_start(const StartReady& ready) {
  state_.starting = false;
  // Any end_session since the launch makes the result stale. A start launched at generation 4 and
  // followed by Stop finds 5 here and is refused.
  if (ready.generation != state_.start_generation) {
    return Json("Start was interrupted. Press Start mining again.");
  }
  // Checked again because the worker and update status may have changed while the job ran.
  if (worker_alive()) return Json("already running");
  if (update_required(state_.update_status)) return Json("Update required");
  if (const auto* failure = std::get_if<std::string>(&ready.outcome)) {
    return Json(*failure + ". Mining was not started; try again later.");
  }
  if (!state_.worker_name) return action_error("no worker name");
  // A copy, so the name shown for consent is the one the session mines under.
  std::string name = *state_.worker_name;
  if (!world_.consent.ask(name)) return Json("cancelled");
  // The outcome holds a PoolConfig here, as the failure text returned above. The session must be
  // in place before the step, which reads it to decide and to spawn.
  state_.session = MiningSession{name, std::get<PoolConfig>(ready.outcome)};
  auto step = schedule_step();
  if (!step) return step.error();
  return Json(state_.pause_text ? "scheduled" : "started");
}

Status ShellController::stop_session() {
  // The session goes first, so even when the worker cannot be ended no schedule step sees a
  // session to restart it for.
  end_session();
  return end_worker();
}

void ShellController::end_session() {
  ++state_.start_generation;
  state_.session.reset();
  state_.pause_text.reset();
  exit_unreported_ = false;  // the session a crash would end is gone already
}

// Succeeds when there is no worker. On failure the worker is kept and marked unconfirmed, so a
// later stop or poll can try again.
Status ShellController::end_worker() {
  if (!state_.worker) return Status::Ok();
  Status ended = state_.worker->terminate();
  state_.worker_unconfirmed = !ended.ok();
  if (ended.ok()) state_.worker.reset();
  return ended;
}

// More than a query: a worker found ended is also cleaned up, and its exit noted for
// on_tick_start.
bool ShellController::worker_alive() {
  if (!state_.worker) return false;
  if (state_.worker->poll() == WorkerStatus::kRunning) return true;
  // Unless a stop is still waiting for the group, the worker ended on its own.
  if (!state_.worker_unconfirmed) exit_unreported_ = true;
  // If the end cannot be confirmed the worker still counts as alive, which keeps a new one from
  // being started beside it.
  return !end_worker().ok();
}

void ShellController::on_tick_start() {
  (void)worker_alive();
  if (exit_unreported_) {
    // Cleared first, so one crash is reported once.
    exit_unreported_ = false;
    state_.session.reset();
    state_.pause_text.reset();
    world_.page.eval_in_page(kCrashScript);
    tell_desktop(MiningEnd::kCrashed);
  }
}

// A user looking at the window sees the page's own notice.
void ShellController::tell_desktop(MiningEnd end) {
  if (world_.notifier && !world_.notifier->window_active()) world_.notifier->notify(end);
}

void ShellController::tick() {
  std::lock_guard guard(state_.lock);
  on_tick_start();
  // Taken after on_tick_start, so a pause text cleared by a crash is not mistaken for a change
  // made by the step.
  std::optional<std::string> before = state_.pause_text;
  auto step = schedule_step();
  bool push = false;
  if (!step) {
    std::fputs(schedule_error_line(step.error()).c_str(), stderr);
    // A step fails only on a spawn that left no worker or on an end of the
    // worker it has just waited for; the stop does not wait a second time,
    // and a worker it keeps is tried again by the next Stop or close.
    end_session();
    push = true;
  } else {
    push = should_push(*step, before, state_.pause_text);
  }
  if (push) {
    // The "?." makes the call do nothing on a page that has not defined the handler.
    world_.page.eval_in_page("window.onMinerSchedule?.(" + to_compact_json(current_schedule_state()) +
                             ")");
  }
}

bool ShellController::on_close_requested() {
  std::lock_guard guard(state_.lock);
  // An unconfirmed stop returns false before the update is installed or the loop quits, so neither
  // happens while the worker may still run.
  Status stopped = stop_session();
  if (!stopped.ok()) {
    world_.page.eval_in_page(kStopFailedScript);
    tell_desktop(MiningEnd::kStopNotConfirmed);
    return false;
  }
  if (state_.ready_update) {
    std::filesystem::path dir = std::move(*state_.ready_update);
    // Moving the path out leaves the optional engaged, so it is reset by hand to keep the same
    // update from being installed twice.
    state_.ready_update.reset();
    world_.installer.install(dir);
  }
  world_.loop.quit();
  return true;
}

void ShellController::on_update_status(const UpdateStatusChanged& changed) {
  std::lock_guard guard(state_.lock);
  state_.update_status = changed.report.status;
  if (changed.report.ready_dir) {
    // Only a superseded directory is removed. A repeated report of the same path must not delete
    // the update waiting for close, and a report without a directory keeps the earlier one.
    if (state_.ready_update && *state_.ready_update != *changed.report.ready_dir) {
      world_.remover.remove(*state_.ready_update);
    }
    state_.ready_update = changed.report.ready_dir;
  }
  auto page = trusted_path_now();
  if (page && *page == kMinePath) {
    world_.page.eval_in_page("window.onUpdateStatus?.(" + to_compact_json(state_.update_status) +
                             ")");
  }
}

}  // namespace kestrova

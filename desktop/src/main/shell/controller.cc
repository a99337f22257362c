#include "main/shell/controller.h"

#include "main/embed/page_rules.h"
#include "schedule/schedule_line.h"

namespace kestrova {

ShellController::ShellController(ShellState& state, ShellWorld world)
    : state_(state),
      world_(std::move(world)),
      worker_(state_, world_.spawner),
      step_(state_, world_.schedule_world, worker_),
      session_(state_, worker_, step_, world_.consent, world_.starts),
      actions_(state_, session_, step_,
               BridgeWorld{world_.page, world_.opener, world_.clipboard, world_.loop,
                           world_.storage, world_.origin, world_.backup, world_.roblox_host}),
      updates_(state_, UpdateWorld{world_.page, world_.remover, world_.origin}),
      closing_(session_, updates_,
               CloseWorld{world_.page, world_.loop, world_.installer, world_.errors,
                          world_.notifier}) {}

void ShellController::handle(const ShellEvent& event) {
  std::visit(
      [this](const auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, BridgeRequest>) on_bridge_request(e);
        if constexpr (std::is_same_v<T, StartReady>) on_start_ready(e);
        if constexpr (std::is_same_v<T, UpdateStatusChanged>) {
          std::lock_guard guard(state_.lock);
          updates_.on_update_status(e);
        }
      },
      event);
}

void ShellController::on_bridge_request(const BridgeRequest& request) {
  auto page = trusted_page_now(world_.page, world_.origin);
  if (!page || *page != request.page) return;
  std::lock_guard guard(state_.lock);
  auto result = actions_.dispatch(request.message, request.page);
  if (result) world_.page.reply(request.message, *result);
}

void ShellController::on_start_ready(const StartReady& ready) {
  std::lock_guard guard(state_.lock);
  auto page = trusted_page_now(world_.page, world_.origin);
  if (!page || *page != ready.page) {
    session_.drop_start();
    return;
  }
  world_.page.reply(ready.message, session_.finish_start(ready));
}

void ShellController::tick() {
  std::lock_guard guard(state_.lock);
  // A crash is told as such and nothing more, even when a member of its group
  // is still held: a push would wipe the crash message at once, and Start
  // answers "already running" until the group is gone.
  if (session_.take_crash()) {
    world_.page.miner_crashed();
    notify_if_away(world_.notifier, MiningEnd::kCrashed);
  }
  std::optional<std::string> before = state_.pause_text;
  auto step = step_.run();
  // A group kept after a stop that failed has gone at last: the page, left
  // offering Stop for it, learns that nothing runs.
  bool push = worker_.take_kept_gone();
  if (!step) {
    world_.errors.line(schedule_step_line(step.error()));
    // A step fails only on a spawn that left no worker or on an end of the
    // worker it has just waited for; the stop does not wait a second time,
    // and a worker it keeps is tried again by the next Stop or close.
    session_.end_session();
    push = true;
  } else {
    push = push || should_push(*step, before, state_.pause_text);
  }
  if (push) world_.page.schedule_changed(step_.reap_and_state_json());
}

bool ShellController::on_close_requested() {
  std::lock_guard guard(state_.lock);
  return closing_.on_close_requested();
}

}  // namespace kestrova

#include "main/shell/bridge_actions.h"

#include "main/embed/page_rules.h"
#include "main/embed/text_rules.h"
#include "miner/worker_name.h"
#include "platform/file_kind.h"

namespace kestrova {
namespace {

const Json* first_arg(const Message& message) {
  if (!message.args.is_array() || message.args.empty()) return nullptr;
  return &message.args[0];
}

}  // namespace

const BridgeActions::Entry BridgeActions::kTable[] = {
    {"setWorker", kMine, &BridgeActions::set_worker_name},
    {"start", kMine, &BridgeActions::start},
    {"stop", kMine, &BridgeActions::stop},
    {"isRunning", kMine, &BridgeActions::is_running},
    {"getUpdateStatus", kMine, &BridgeActions::get_update_status},
    {"openMinerLog", kMine, &BridgeActions::open_miner_log},
    {"getSchedule", kMine, &BridgeActions::get_schedule},
    {"setSchedule", kMine, &BridgeActions::set_schedule},
    {"copyVerificationPhrase", kPayouts, &BridgeActions::copy_phrase},
    {"openRobloxProfile", kPayouts, &BridgeActions::open_profile},
    {"getGpu", kMine, &BridgeActions::get_gpu},
    {"quit", kMine, &BridgeActions::quit},
    {"getServer", kMine | kPayouts, &BridgeActions::get_server},
    // Called by the page script's own panel; not among window.pywebview.api.
    {"getPauseRules", kMine, &BridgeActions::get_pause_rules},
    {"setPauseRules", kMine, &BridgeActions::set_pause_rules},
    {"getPauseSupport", kMine, &BridgeActions::get_pause_support},
};

std::optional<ActionResult> BridgeActions::dispatch(const Message& message,
                                                    const std::string& page) {
  const unsigned from = page == kMinePath ? kMine : page == kPayoutsPath ? kPayouts : 0u;
  for (const Entry& entry : kTable) {
    if (entry.name == message.method && (entry.pages & from) != 0) {
      return (this->*entry.handler)(message, page);
    }
  }
  return ActionResult(Error("unknown action"));
}

std::optional<ActionResult> BridgeActions::set_worker_name(const Message& message,
                                                           const std::string&) {
  if (!state_.gpu.ok) return ActionResult(Error("no supported graphics card"));
  const Json* arg = first_arg(message);
  if (!arg || !arg->is_string()) return ActionResult(Error("worker name must be a string"));
  std::string name = trim_unicode_space(arg->get<std::string>());
  if (!valid_worker_name(name)) return ActionResult(Error("invalid worker name"));
  if (!state_.worker_name || *state_.worker_name != name) {
    Status stopped = session_.stop();
    if (!stopped.ok()) return ActionResult(stopped.error());
    own_.worker_name = name;
  }
  return ActionResult(Json("ok"));
}

std::optional<ActionResult> BridgeActions::start(const Message& message, const std::string& page) {
  return session_.begin_start(message, page);
}

std::optional<ActionResult> BridgeActions::stop(const Message&, const std::string&) {
  Status stopped = session_.stop();
  return stopped.ok() ? ActionResult(Json("stopped")) : ActionResult(stopped.error());
}

std::optional<ActionResult> BridgeActions::is_running(const Message&, const std::string&) {
  return ActionResult(Json(session_.mining()));
}

std::optional<ActionResult> BridgeActions::get_update_status(const Message&, const std::string&) {
  return ActionResult(state_.update_status);
}

std::optional<ActionResult> BridgeActions::open_miner_log(const Message& message,
                                                          const std::string& page) {
  const std::filesystem::path log = world_.storage.miner_log();
  if (!is_regular_file_now(log)) return ActionResult(Json(false));
  open_then_reply(message, page, log.string());
  return std::nullopt;
}

std::optional<ActionResult> BridgeActions::get_schedule(const Message&, const std::string&) {
  return ActionResult(step_.reap_and_state_json());
}

std::optional<ActionResult> BridgeActions::set_schedule(const Message& message,
                                                        const std::string&) {
  const Json* arg = first_arg(message);
  if (!arg) return ActionResult(Error("missing schedule"));
  auto schedule = schedule_from_argument(*arg);
  if (!schedule) return ActionResult(schedule.error());
  Status saved = world_.storage.save_schedule(*schedule);
  if (!saved.ok()) return ActionResult(saved.error());
  own_.schedule = *schedule;
  auto step = step_.run();
  if (!step) return ActionResult(step.error());
  return ActionResult(step_.reap_and_state_json());
}

std::optional<ActionResult> BridgeActions::copy_phrase(const Message& message,
                                                       const std::string&) {
  const Json* arg = first_arg(message);
  std::string phrase = arg && arg->is_string() ? arg->get<std::string>() : std::string();
  if (phrase.size() > 160) return ActionResult(Json(false));
  if (split_unicode_words(phrase).size() != 6) return ActionResult(Json(false));
  if (!own_.clipboard) {
    own_.clipboard = world_.clipboard.open_clipboard();
    if (!own_.clipboard) return ActionResult(Json(false));
  }
  return ActionResult(Json(own_.clipboard->set_text(phrase)));
}

std::optional<ActionResult> BridgeActions::open_profile(const Message& message,
                                                        const std::string& page) {
  open_then_reply(message, page, roblox_profile_address(world_.roblox_host));
  return std::nullopt;
}

std::optional<ActionResult> BridgeActions::get_gpu(const Message&, const std::string&) {
  return ActionResult(gpu_report_json(state_.gpu));
}

// Only the block screen, shown when no supported card was found, may quit.
std::optional<ActionResult> BridgeActions::quit(const Message&, const std::string&) {
  if (state_.gpu.ok) return ActionResult(Error("unknown action"));
  world_.loop.quit();
  return std::nullopt;
}

std::optional<ActionResult> BridgeActions::get_server(const Message&, const std::string&) {
  Json answer = Json::object();
  answer["backup"] = world_.backup;
  return ActionResult(answer);
}

std::optional<ActionResult> BridgeActions::get_pause_rules(const Message&, const std::string&) {
  return ActionResult(pause_rules_to_json(state_.pause_rules));
}

std::optional<ActionResult> BridgeActions::set_pause_rules(const Message& message,
                                                           const std::string&) {
  const Json* arg = first_arg(message);
  if (!arg) return ActionResult(Error("missing pause rules"));
  auto rules = pause_rules_from_json(*arg);
  if (!rules) return ActionResult(rules.error());
  Status saved = world_.storage.save_pause_rules(*rules);
  if (!saved.ok()) return ActionResult(saved.error());
  own_.pause_rules = *rules;
  // A switch turned off resumes mining now, not at the next tick, and the
  // page hears of it through the schedule state as after any other step.
  std::optional<std::string> before = state_.pause_text;
  auto step = step_.run();
  if (!step) return ActionResult(step.error());
  if (should_push(*step, before, state_.pause_text)) {
    world_.page.schedule_changed(step_.reap_and_state_json());
  }
  return ActionResult(pause_rules_to_json(state_.pause_rules));
}

// Which switches this desktop can act on at all: a condition it cannot tell
// (no service, no X11, no window manager) never pauses, and the panel says
// so. One still being asked (a bus connection starting) is not that.
std::optional<ActionResult> BridgeActions::get_pause_support(const Message&, const std::string&) {
  const DesktopConditions seen = step_.desktop();
  Json answer = Json::object();
  answer["battery"] = seen.battery != Condition::kUnknown;
  answer["busy"] = any_of({seen.busy, seen.full_screen}) != Condition::kUnknown;
  // Temperatures are read only while mining; whether they can be is known
  // from start-up on (still looking is not "can't tell").
  answer["heat"] = seen.heat_readable.value_or(true);
  return ActionResult(answer);
}

void BridgeActions::open_then_reply(const Message& message, const std::string& page,
                                    const std::string& target) {
  // The launcher may run a program in the foreground for as long as the user
  // keeps it open, so nothing waits for it: the reply goes out when it ends.
  // Only the page is touched then, never ShellState, so a reply that lands
  // while a handler holds the lock (the consent dialog's nested loop) is safe.
  world_.opener.open(target, [this, message, page](bool launched) {
    auto now = trusted_page_now(world_.page, world_.origin);
    if (now && *now == page) world_.page.reply(message, ActionResult(Json(launched)));
  });
}

}  // namespace kestrova

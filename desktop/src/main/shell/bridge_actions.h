// The desktop actions a trusted page may ask for, dispatched from one table
// of (name, pages it may come from, handler). A name that is not in the table
// (the match is exact) or that comes from a page its entry does not allow
// fails; the page only ever sees the fixed failure text. Every call is made
// with the state lock held.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "main/embed/bridge_message.h"
#include "main/shell/schedule_step.h"
#include "main/shell/seams.h"
#include "main/shell/session_control.h"
#include "main/shell/shell_state.h"
#include "main/shell/shell_storage.h"

namespace kestrova {

struct BridgeWorld {
  Page& page;
  Opener& opener;
  ClipboardSource& clipboard;
  LoopControl& loop;
  const ShellStorage& storage;
  std::string origin;  // the selected server origin
  bool backup = false;  // it is the backup origin
  std::string roblox_host;
};

class BridgeActions {
 public:
  BridgeActions(ShellState& state, SessionControl& session, ScheduleStep& step, BridgeWorld world)
      : state_(state), own_(state), session_(session), step_(step), world_(std::move(world)) {}

  // The answer to `message` from `page`. Nothing now for a granted quit, a
  // start that went ahead (its StartReady is answered), or a target handed to
  // the desktop opener (answered through the page when the launcher ends,
  // if that page is still shown).
  std::optional<ActionResult> dispatch(const Message& message, const std::string& page);

 private:
  using Handler = std::optional<ActionResult> (BridgeActions::*)(const Message&,
                                                                const std::string& page);
  enum PageSet : unsigned { kMine = 1, kPayouts = 2 };
  struct Entry {
    std::string_view name;
    unsigned pages;
    Handler handler;
  };
  static const Entry kTable[];

  std::optional<ActionResult> set_worker_name(const Message& message, const std::string& page);
  std::optional<ActionResult> start(const Message& message, const std::string& page);
  std::optional<ActionResult> stop(const Message& message, const std::string& page);
  std::optional<ActionResult> is_running(const Message& message, const std::string& page);
  std::optional<ActionResult> get_update_status(const Message& message, const std::string& page);
  std::optional<ActionResult> open_miner_log(const Message& message, const std::string& page);
  std::optional<ActionResult> get_schedule(const Message& message, const std::string& page);
  std::optional<ActionResult> set_schedule(const Message& message, const std::string& page);
  std::optional<ActionResult> copy_phrase(const Message& message, const std::string& page);
  std::optional<ActionResult> open_profile(const Message& message, const std::string& page);
  std::optional<ActionResult> get_gpu(const Message& message, const std::string& page);
  std::optional<ActionResult> quit(const Message& message, const std::string& page);
  std::optional<ActionResult> get_server(const Message& message, const std::string& page);
  std::optional<ActionResult> get_pause_rules(const Message& message, const std::string& page);
  std::optional<ActionResult> set_pause_rules(const Message& message, const std::string& page);
  std::optional<ActionResult> get_pause_support(const Message& message, const std::string& page);
  void open_then_reply(const Message& message, const std::string& page, const std::string& target);

  const ShellState& state_;
  UserChoices& own_;  // the only part written here
  SessionControl& session_;
  ScheduleStep& step_;
  BridgeWorld world_;
};

}  // namespace kestrova

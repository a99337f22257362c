// The page in the web view as the shell sees it: what the page asked (a
// bridge request that passed the checks) and what the page is told. The real
// Page is the web view (web_view.h).
#pragma once

#include <optional>
#include <string>

#include "main/embed/bridge_message.h"
#include "platform/json.h"

namespace kestrova {

// A posted text that passed the bridge checks, with the page it came from.
struct BridgeRequest {
  Message message;
  std::string page;
};

// Told what happened. Calls made during a load reach the new document, in
// order, once the load is committed.
class Page {
 public:
  virtual ~Page() = default;
  // The answer to the bridge request `request` (matched by its nonce and id).
  virtual void reply(const Message& request, const ActionResult& result) = 0;
  // The schedule state object changed.
  virtual void schedule_changed(const Json& state) = 0;
  // The worker ended without being asked to.
  virtual void miner_crashed() = 0;
  // A stop on close could not be confirmed.
  virtual void stop_failed() = 0;
  // The update status object changed.
  virtual void update_status(const Json& status) = 0;
  // The web view's current URL, or nothing when it cannot be read.
  virtual std::optional<std::string> current_url() = 0;
};

}  // namespace kestrova

// Every page function the shell calls, as the script text that calls it.
// These names are the contract with the page script (desktop/assets/
// page-script.js) and nothing else in the shell spells them. Each call is
// optional-chained, so a page without the function ignores it, and every
// argument is a JSON value serialised by the JSON library: text from outside
// only ever reaches the page as a JSON string, never as code.
#pragma once

#include <string>

#include "main/embed/bridge_message.h"
#include "platform/json.h"

namespace kestrova {

// The reply to one bridge request: settles the page's pending call (by nonce
// and id) with the value as compact sorted JSON, or fails it with the fixed
// failure text; a failure's cause never reaches the page.
std::string reply_call(const Message& request, const ActionResult& result);

// Tells the page the schedule state object changed.
std::string schedule_changed_call(const Json& state);

// Tells the page the worker ended without being asked to.
std::string miner_crashed_call();

// Tells the page a stop on close could not be confirmed.
std::string stop_failed_call();

// Tells the page the update status object changed.
std::string update_status_call(const Json& status);

}  // namespace kestrova

// Every page function the shell calls, as the script text that calls it.
// These names are the contract with the page script (desktop/assets/
// page-script.js) and nothing else in the shell spells them. Each call is
// optional-chained, so a page without the function ignores it, and every
// argument is a JSON value serialised by the JSON library: text from outside
// only ever reaches the page as a JSON string, never as code.
#pragma once

#include <string>

#include "main/bridge_message.h"
#include "platform/json.h"

namespace kestrova {

// The reply to one bridge request:
// "window.__kestrovaResolve?.(nonce,id,true,value)" with compact sorted JSON,
// or "...,false,<the fixed failure text>)"; a failure's cause never reaches
// the page.
std::string reply_call(const Message& request, const ActionResult& result);

// "window.onMinerSchedule?.(state)": the schedule state object changed.
std::string schedule_changed_call(const Json& state);

// "window.onMinerCrash?.()": the worker ended without being asked to.
std::string miner_crashed_call();

// "window.onMinerStopFailed?.()": a stop on close could not be confirmed.
std::string stop_failed_call();

// "window.onUpdateStatus?.(status)": the update status object changed.
std::string update_status_call(const Json& status);

}  // namespace kestrova

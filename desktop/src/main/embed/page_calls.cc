#include "main/embed/page_calls.h"

#include <initializer_list>

namespace kestrova {
namespace {

// `function` with each argument as compact JSON, optional-chained.
std::string call(const char* function, std::initializer_list<Json> args) {
  std::string script = "window.";
  script += function;
  script += "?.(";
  bool first = true;
  for (const Json& arg : args) {
    if (!first) script += ',';
    first = false;
    script += to_compact_json(arg);
  }
  script += ')';
  return script;
}

}  // namespace

std::string reply_call(const Message& request, const ActionResult& result) {
  const Json value = result.ok() ? *result : Json(kActionFailedText);
  return call("__kestrovaResolve", {Json(request.nonce), Json(request.id), Json(result.ok()), value});
}

std::string schedule_changed_call(const Json& state) { return call("onMinerSchedule", {state}); }

std::string miner_crashed_call() { return call("onMinerCrash", {}); }

std::string stop_failed_call() { return call("onMinerStopFailed", {}); }

std::string update_status_call(const Json& status) { return call("onUpdateStatus", {status}); }

}  // namespace kestrova

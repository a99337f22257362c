/*
 * Compares the script texts built for the page with their exact expected spelling. Replies carry
 * the request's nonce and id, a success flag and a value; the other calls pass an object or
 * nothing. Values go in as serialised JSON, so quotes and backslashes from outside stay inside
 * their string literal.
 */
#include "main/embed/page_calls.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

// Outside text that would break out of a string literal or a script if it
// were pasted in rather than serialised.
const std::string kHostile = "\");alert(1);//</script>\u2028'\\";

TEST(PageCalls, ExactScriptTexts) {
  const Message request{42, "0123456789abcdef0123456789ABCDEF", "getGpu", Json::array()};
  // The keys are given as ok, found, a and come out as a, found, ok: the object is serialised in
  // sorted key order.
  Json gpu = Json::parse(R"({"ok":true,"found":["NVIDIA graphics card"],"a":"\"q\"\n"})");
  Json hostile_object = Json::object();
  hostile_object["notes"] = kHostile;
  struct Case {
    std::string script;
    std::string want;
  };
  // The ?. in each expected call makes it do nothing on a page that has not defined the function.
  // In the hostile cases only the quote and the backslash gain an escape; the rest passes
  // unchanged.
  const Case cases[] = {
      {reply_call(request, ActionResult(gpu)),
       R"(window.__kestrovaResolve?.("0123456789abcdef0123456789ABCDEF",42,true,)"
       R"({"a":"\"q\"\n","found":["NVIDIA graphics card"],"ok":true}))"},
      {reply_call(request, ActionResult(Json("caf\xC3\xA9"))),
       "window.__kestrovaResolve?.(\"0123456789abcdef0123456789ABCDEF\",42,true,\"caf\xC3\xA9\")"},
      // A failure's cause never reaches the page.
      {reply_call(request, ActionResult(Error("secret cause"))),
       R"(window.__kestrovaResolve?.("0123456789abcdef0123456789ABCDEF",42,false,)"
       R"("Desktop action failed. Check the miner or retry."))"},
      {reply_call(request, ActionResult(Json(kHostile))),
       "window.__kestrovaResolve?.(\"0123456789abcdef0123456789ABCDEF\",42,true,"
       "\"\\\");alert(1);//</script>\u2028'\\\\\")"},
      {reply_call(Message{18446744073709551615u, request.nonce, "stop", Json::array()},
                  ActionResult(Json("stopped"))),
       R"(window.__kestrovaResolve?.("0123456789abcdef0123456789ABCDEF",18446744073709551615,true,"stopped"))"},
      {schedule_changed_call(Json::parse(R"({"paused":null,"running":false})")),
       R"(window.onMinerSchedule?.({"paused":null,"running":false}))"},
      {miner_crashed_call(), "window.onMinerCrash?.()"},
      {stop_failed_call(), "window.onMinerStopFailed?.()"},
      {update_status_call(hostile_object),
       "window.onUpdateStatus?.({\"notes\":\"\\\");alert(1);//</script>\u2028'\\\\\"})"},
  };
  // The match is on the whole text, so even a change of spacing or key order fails here.
  for (const Case& c : cases) EXPECT_EQ(c.script, c.want);
}

}  // namespace
}  // namespace kestrova

// The page script in a real WebKit view on the dev server's pages, with the
// shell's side of the bridge played by the test (tests/e2e/page_harness.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "dev_server.h"
#include "page_harness.h"

namespace kestrova::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// All page addresses are built on this origin. The payouts test also expects the back link to
// start with it, so it must match what the dev server's pages are told.
const std::string kPrimary = "https://primary.kestrova.test";
// The same text that Reply::failure() carries in page_harness.h. The button tests compare the
// page's message with it, so the two strings have to change together.
const std::string kFailed = "Desktop action failed. Check the miner or retry.";

// One dev server serves a whole suite, while each test gets a new web view. Server state can
// therefore leak from test to test unless SetUp resets it, but page state and the request log
// cannot.
class PageScriptTest : public ::testing::Test {
 protected:
  // Runs once per suite, not per test. PageScriptFramesTest inherits this and the same static
  // pointer; that works because suites run one after another, so one server is deleted before the
  // next is made.
  static void SetUpTestSuite() { server_ = new DevServer(); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  // The server is put in its known state before the page exists, because a former test may have
  // changed it (the backup banner test renames the worker). all_frames() is called here and not in
  // a constructor, so a subclass's override takes effect.
  void SetUp() override {
    server_->control("primary=up&backup=up&update=none&pool=ok&miner=ok&worker=DevMiner");
    // KESTROVA_BUILD_DIR is joined to the path by literal concatenation, so the build must define
    // it as a quoted string.
    page_ = std::make_unique<PageHarness>(server_->proxy(), KESTROVA_BUILD_DIR "/dev-pki/server.pem",
                                          all_frames());
    default_replies(*page_);
  }
  // Drops the view while the server is still alive, since the suite's teardown comes after the
  // last test's.
  void TearDown() override { page_.reset(); }
  virtual bool all_frames() const { return false; }

  json js(const std::string& expression) { return page_->eval(expression); }
  // Compares with JSON true, not with truthiness: an expression that yields a string, a number or
  // an object never ends the wait. That is why callers write "!!" or a full comparison.
  bool until_js(const std::string& expression, std::chrono::milliseconds timeout = 10s) {
    return page_->until([&] { return js(expression) == true; }, timeout);
  }
  std::string text(const std::string& selector) {
    json v = js("(document.querySelector('" + selector + "') || {}).textContent ?? null");
    return v.is_string() ? v.get<std::string>() : "<missing>";
  }
  // Must return void because it uses ASSERT macros. A failed ASSERT leaves only this function, so
  // a caller that must not go on wraps the call in ASSERT_NO_FATAL_FAILURE.
  void load_mine() {
    page_->load(kPrimary + "/mine");
    ASSERT_TRUE(until_js("!!document.getElementById('mainBtn') && document.getElementById('mainBtn').textContent !== ''"));
    // Settled: setup's own calls and the first worker check have had their answers.
    ASSERT_TRUE(page_->until([&] {
      return page_->requests_for("isRunning").size() >= 2 && !page_->requests_for("getUpdateStatus").empty();
    }));
    // The wait above ends when the requests are recorded, which is before the page has acted on
    // the answers. This gives the answers time to land, so they can't change the page in the
    // middle of a test.
    page_->pump(200ms);
  }
  // Loads "/mine" with the shell saying whether the worker runs, and waits
  // until the main button says so.
  void load_mine_with_worker(bool running) {
    // Set before the load, since the script asks isRunning during its setup.
    page_->on("isRunning", Reply::value_of(running));
    load_mine();
    ASSERT_TRUE(until_js(std::string("document.getElementById('mainBtn').textContent === ") +
                         (running ? "'Stop mining'" : "'Start mining'")));
  }
  void click(const std::string& selector) { page_->run("document.querySelector('" + selector + "').click();"); }
  // Setting value from script fires no event, so the change event is sent by hand, and it bubbles
  // so that a listener on a parent sees it too. dump() turns the value into a quoted JS literal,
  // so it may hold quotes.
  void change(const std::string& selector, const std::string& value) {
    page_->run("var n = document.querySelector('" + selector + "'); n.value = " + json(value).dump() +
               "; n.dispatchEvent(new Event('change', {bubbles: true}));");
  }

  static DevServer* server_;
  std::unique_ptr<PageHarness> page_;
};

DevServer* PageScriptTest::server_ = nullptr;

// The path must match exactly: a trailing slash, a deeper path, an API address and another host
// each leave the page without the bridge, and no request may reach the shell.
TEST_F(PageScriptTest, DefinesNothingOffTheTwoPages) {
  for (const std::string& url : {kPrimary + "/api/version", kPrimary + "/mine/", kPrimary + "/payouts/x",
                                std::string("https://profiles.kestrova.test/users/profile")}) {
    page_->load(url);
    // Leaves time for a late request to show up, since the check for an empty log would otherwise
    // pass too early.
    page_->pump(200ms);
    EXPECT_EQ(js("typeof window.pywebview"), "undefined") << url;
    EXPECT_EQ(js("typeof window.__kestrovaResolve"), "undefined") << url;
    EXPECT_TRUE(page_->requests().empty()) << url;
  }
  // The counterpart to the loop: it shows that the script is injected in this view, so the
  // undefined results above come from the script's own choice.
  page_->load(kPrimary + "/payouts");
  EXPECT_EQ(js("typeof window.pywebview"), "object");
}

// Has the script injected into frames as well, so that only the script's own guard can keep it
// from starting there.
class PageScriptFramesTest : public PageScriptTest {
  bool all_frames() const override { return true; }
};

TEST_F(PageScriptFramesTest, DefinesNothingInsideAFrame) {
  // The frame loads the same path as the outer page, so a check of the path alone would let the
  // script run inside it.
  load_mine();
  page_->run("var f = document.createElement('iframe'); f.id = 'inner'; f.src = '/mine?inner=1';"
             "document.body.appendChild(f);");
  // A new iframe first holds an empty document that can already report "complete", so the wait
  // also asks for an element of the real page. Reading contentDocument works because the frame has
  // the same origin.
  ASSERT_TRUE(until_js("(function(){ var d = document.getElementById('inner').contentDocument;"
                       " return !!d && d.readyState === 'complete' && !!d.getElementById('miner-slot'); })()"));
  page_->pump(300ms);
  EXPECT_EQ(js("typeof document.getElementById('inner').contentWindow.pywebview"), "undefined");
  EXPECT_EQ(js("document.getElementById('inner').contentDocument.querySelectorAll('#mainBtn').length"), 0);
}

TEST_F(PageScriptTest, ApiSpeaksTheBridgeWithThisLoadsNonce) {
  load_mine();
  // Sorted, so that the comparison doesn't depend on the order in which the script defines its
  // methods.
  json names = js("Object.keys(window.pywebview.api).sort()");
  json expected = {"copyVerificationPhrase", "getGpu", "getSchedule", "getServer", "getUpdateStatus",
                   "isRunning", "openMinerLog", "openRobloxProfile", "quit", "setSchedule",
                   "setWorker", "start", "stop"};
  EXPECT_EQ(names, expected);
  EXPECT_EQ(js("Object.keys(window.pywebview)"), json({"api"}));

  // Setup asks in its order; each request carries the next number and the page nonce.
  auto& reqs = page_->requests();
  // Has to be an ASSERT: the lines below index the first five entries, and reading past the end of
  // the vector is undefined.
  ASSERT_GE(reqs.size(), 5u);
  std::vector<std::string> first;
  for (size_t i = 0; i < 5; ++i) first.push_back(reqs[i].method());
  EXPECT_EQ(first, (std::vector<std::string>{"getServer", "getGpu", "getSchedule", "isRunning", "getUpdateStatus"}));
  // Kept as a copy, because the request log grows while the page runs and its entries may move in
  // memory.
  std::string nonce = reqs[0].message["nonce"];
  // 32 lowercase hex digits, which is 16 bytes.
  EXPECT_EQ(nonce.size(), 32u);
  EXPECT_TRUE(std::all_of(nonce.begin(), nonce.end(), [](char c) { return isdigit(c) || (c >= 'a' && c <= 'f'); }));
  for (size_t i = 0; i < reqs.size(); ++i) {
    // Numbers start at 1 and have no gaps, so the entry at index 0 carries id 1 and the one at
    // index 4 carries id 5.
    EXPECT_EQ(reqs[i].message["id"], i + 1);
    EXPECT_EQ(reqs[i].message["nonce"], nonce);
    EXPECT_TRUE(reqs[i].message["args"].is_array());
  }

  // A reply is taken only with this load's nonce and a pending number, and only once.
  page_->on("openMinerLog", Reply::none());
  // The outcome is folded into one string: "pending" until the promise settles, then either the
  // value or "E:" and the error's message. The silent reply set above keeps the request open so
  // that the test can answer it by hand.
  page_->run("window.__r = 'pending'; window.pywebview.api.openMinerLog(1, 'two').then("
             "function (v) { window.__r = v; }, function (e) { window.__r = 'E:' + e.message; });");
  auto req = page_->wait_request("openMinerLog");
  ASSERT_TRUE(req);
  // Arguments travel as an array in call order and keep their types: the number 1 stays a number.
  EXPECT_EQ(req->message["args"], json({1, "two"}));
  std::string id = req->message["id"].dump();
  // Right number, wrong nonce. The next line is the reverse: right nonce, but a number that was
  // never sent. Neither may settle the call.
  page_->reply_raw("window.__kestrovaResolve(" + json(std::string(32, 'a')).dump() + "," + id + ",true,true)");
  page_->reply_raw("window.__kestrovaResolve(" + json(nonce).dump() + ",9999,true,true)");
  page_->pump(200ms);
  EXPECT_EQ(js("window.__r"), "pending");
  // The refusal comes first and must stand. The second reply, with the same nonce and number, has
  // to be ignored, so the final text is the error and not true.
  page_->reply(*req, false, kFailed);
  page_->reply(*req, true, true);
  ASSERT_TRUE(until_js("window.__r !== 'pending'"));
  page_->pump(100ms);
  EXPECT_EQ(js("window.__r"), "E:" + kFailed);
}

TEST_F(PageScriptTest, StartAndStopThroughTheButton) {
  load_mine();
  // Wraps the page's state function to log each state and still calls the old one, so the page
  // goes on as usual. It must be in place before the click, or "starting" would be lost.
  page_->run("window.__states = []; var f = window.kestrova.setMinerState;"
             "window.kestrova.setMinerState = function (s) { window.__states.push(s); f(s); };");
  EXPECT_EQ(text("#mainBtn"), "Start mining");
  EXPECT_EQ(js("document.getElementById('mainBtn').className"), "btn btn-primary");
  EXPECT_EQ(js("document.getElementById('mainBtn').type"), "button");
  EXPECT_EQ(js("document.getElementById('miner-slot').hidden"), false);  // signed in

  // The log already holds setup's requests. Remembering its length lets the test look only at what
  // the click sent.
  size_t mark = page_->requests().size();
  click("#mainBtn");
  ASSERT_TRUE(until_js("document.getElementById('mainBtn').textContent === 'Stop mining'"));
  std::vector<std::string> sent;
  for (size_t i = mark; i < page_->requests().size(); ++i) sent.push_back(page_->requests()[i].method());
  ASSERT_GE(sent.size(), 2u);
  // The name has to reach the shell before the start does, so the order is checked and not just
  // the presence of both. "DevMiner" is the worker set on the server in SetUp.
  EXPECT_EQ(sent[0], "setWorker");
  EXPECT_EQ(page_->requests()[mark].arg0(), "DevMiner");
  EXPECT_EQ(sent[1], "start");
  EXPECT_EQ(js("document.getElementById('mainBtn').className"), "btn btn-stop");
  EXPECT_EQ(js("document.getElementById('mainBtn').disabled"), false);
  // The full list is compared: one "starting", one "running", with no repeats and nothing between
  // them.
  EXPECT_EQ(js("window.__states"), json({"starting", "running"}));
  EXPECT_EQ(text("#miner-state"), "running");

  click("#mainBtn");
  ASSERT_TRUE(until_js("document.getElementById('mainBtn').textContent === 'Start mining'"));
  EXPECT_EQ(page_->requests_for("stop").size(), 1u);
  EXPECT_EQ(js("window.__states[window.__states.length - 1]"), "stopped");
  EXPECT_EQ(text(".miner-msg"), "");
}

// Each case sets its replies, reloads the page, clicks once and then checks that the page has gone
// back to the state it was in before the click.
TEST_F(PageScriptTest, ButtonFailuresShowTheirText) {
  // The button keeps its text: "Stop mining" while the worker runs.
  struct Case {
    const char* name;
    // Picks both the starting state and which request the action reply answers: stop when true,
    // start when false.
    bool running;
    Reply set_worker;
    Reply action;  // start or stop
    std::string message;
  };
  // In "bad name" the start reply is a success, so the message can only come from the refused
  // name. An unexpected answer to start is shown behind "Couldn't start the miner: ", while one to
  // stop is shown as it is, like "busy".
  const Case cases[] = {
      {"bad name", false, Reply::failure(), Reply::value_of("started"), "Choose a valid Roblox username first."},
      {"declined", false, Reply::value_of("ok"), Reply::value_of("cancelled"), "Mining cancelled."},
      {"refused", false, Reply::value_of("ok"), Reply::value_of("Update required"),
       "Couldn't start the miner: Update required"},
      {"start failed", false, Reply::value_of("ok"), Reply::failure(), kFailed},
      {"stop failed", true, Reply::value_of("ok"), Reply::failure(), kFailed},
      {"stop odd answer", true, Reply::value_of("ok"), Reply::value_of("busy"), "busy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    page_->on("setWorker", c.set_worker);
    page_->on(c.running ? "stop" : "start", c.action);
    // Without this wrapper a failed load would leave only the helper, and the case would go on to
    // click a page that isn't ready.
    ASSERT_NO_FATAL_FAILURE(load_mine_with_worker(c.running));
    click("#mainBtn");
    ASSERT_TRUE(until_js("document.querySelector('.miner-msg').textContent !== ''"));
    EXPECT_EQ(text(".miner-msg"), c.message);
    EXPECT_EQ(text("#mainBtn"), c.running ? "Stop mining" : "Start mining");
    // The button has to be usable again after a failure, or the user could not retry.
    EXPECT_EQ(js("document.getElementById('mainBtn').disabled"), false);
    EXPECT_EQ(text("#miner-state"), c.running ? "running" : "stopped");
  }
}

TEST_F(PageScriptTest, SchedulePanelShowsSavesAndRefuses) {
  // Times are minutes after midnight: 540 is 9 * 60, shown as 09:00, and 1020 is 17 * 60, shown as
  // 17:00.
  page_->on("getSchedule", Reply::value_of(schedule_state("only", 540, 1020, 5)));
  load_mine();
  // The bare "When to mine" stands there until the schedule is read, so a longer text means that
  // the reply has been applied.
  ASSERT_TRUE(until_js("document.querySelector('.kv-when summary').textContent !== 'When to mine'"));
  EXPECT_EQ(text(".kv-when summary"), "When to mine \u00b7 09:00\u201317:00");
  EXPECT_EQ(js("document.querySelector('.kv-when select').value"), "only");
  EXPECT_EQ(js("document.querySelector('[data-from]').value"), "09:00");
  EXPECT_EQ(js("document.querySelector('[data-times]').hidden"), false);
  EXPECT_EQ(js("document.querySelector('[data-idle]').hidden"), true);
  EXPECT_EQ(js("Array.from(document.querySelectorAll('.kv-when option')).map(o => o.value + '=' + o.textContent)"),
            json({"always=Any time", "only=Only between\u2026", "pause=Not between\u2026",
                  "idle=When I'm away (beta)"}));

  // The shell says "away" means the screen lock here: no minutes row, the lock hint instead.
  page_->run("window.onMinerSchedule(" + schedule_state("idle", 540, 1020, 5, false, false, nullptr, "lock").dump() +
             ");");
  EXPECT_EQ(text(".kv-when summary"), "When to mine \u00b7 when away");
  EXPECT_EQ(js("document.querySelector('[data-idle]').hidden"), true);
  EXPECT_EQ(js("document.querySelector('[data-lockhint]').hidden"), false);
  EXPECT_EQ(js("document.querySelector('[data-exp]').hidden"), false);
  EXPECT_EQ(text("[data-lockhint]"), "On this desktop, \"away\" means your screen is locked.");

  // Choosing a mode saves the whole schedule.
  change(".kv-when select", "pause");
  auto saved = page_->wait_request("setSchedule");
  ASSERT_TRUE(saved);
  // Only the mode was touched, yet the times and the minutes go along with their last known
  // values.
  EXPECT_EQ(saved->arg0(), json({{"mode", "pause"}, {"from", 540}, {"to", 1020}, {"idle_minutes", 5}}));
  ASSERT_TRUE(until_js("document.querySelector('.kv-when summary').textContent.endsWith('not 09:00\u201317:00')"));

  // An emptied minutes input sends 5.
  size_t mark = page_->requests().size();
  // Sent from the mark on, since a search from the start of the log would find the save made by
  // the mode change.
  change("[data-mins]", "");
  saved = page_->wait_request("setSchedule", mark);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->arg0()["idle_minutes"], 5);

  // An emptied time sends nothing and shows no note.
  page_->pump(200ms);
  // The pause above lets the last save finish, so that anything found after this mark was caused
  // by the emptied time.
  mark = page_->requests().size();
  change("[data-from]", "");
  page_->pump(500ms);
  // The page has already had 500 ms to send something, so a short wait is enough to show that
  // nothing came.
  EXPECT_FALSE(page_->wait_request("setSchedule", mark, 100ms));
  EXPECT_EQ(text("[data-note]"), "");

  // A refused save shows the note for a while.
  page_->on("setSchedule", Reply::failure());
  change("[data-from]", "08:30");
  // The mark from the step before still fits, because that step sent no save.
  saved = page_->wait_request("setSchedule", mark);
  ASSERT_TRUE(saved);
  // 08:30 is 8 * 60 + 30 = 510 minutes.
  EXPECT_EQ(saved->arg0()["from"], 510);
  ASSERT_TRUE(until_js("document.querySelector('[data-note]').textContent !== ''"));
  EXPECT_EQ(text("[data-note]"), "Couldn't save that. Check the times.");
  EXPECT_TRUE(until_js("document.querySelector('[data-note]').textContent === ''", 5s));
}

TEST_F(PageScriptTest, AlsoPauseSwitchesShowSaveAndSayWhatCannotBeTold) {
  // Two separate answers: the rules say which switches are on, the support says which of the
  // conditions this desktop can detect. Battery is off and can't be detected, so its hint shows;
  // the other two hints stay hidden.
  page_->on("getPauseRules", Reply::value_of({{"battery", false}, {"busy", true}, {"heat", false}}));
  page_->on("getPauseSupport", Reply::value_of({{"battery", false}, {"busy", true}, {"heat", true}}));
  load_mine();
  ASSERT_TRUE(until_js("document.querySelector('[data-pause-battery]').checked === false"));
  EXPECT_EQ(text("[data-pauses] legend"), "Also pause");
  EXPECT_EQ(js("Array.from(document.querySelectorAll('[data-pauses] label')).map(l => l.textContent)"),
            json({"On battery power", "While a game, video or full-screen program is in front",
                  "When the graphics card runs hot"}));
  EXPECT_EQ(js("document.querySelector('[data-pause-busy]').checked"), true);
  EXPECT_EQ(js("document.querySelector('[data-pause-heat]').checked"), false);
  ASSERT_TRUE(until_js("!document.querySelector('[data-pause-battery-hint]').hidden"));
  EXPECT_EQ(text("[data-pause-battery-hint]"),
            "This desktop can\u2019t tell when the PC runs on battery.");
  EXPECT_EQ(js("document.querySelector('[data-pause-busy-hint]').hidden"), true);
  EXPECT_EQ(js("document.querySelector('[data-pause-heat-hint]').hidden"), true);
  // The two actions are the script's own: the page's API keeps its 13 methods.
  EXPECT_EQ(js("Object.keys(window.pywebview.api).length"), 13);

  // A switch saves all the rules through the bridge.
  size_t mark = page_->requests().size();
  page_->run("document.querySelector('[data-pause-busy]').click();");
  auto saved = page_->wait_request("setPauseRules", mark);
  ASSERT_TRUE(saved);
  // The click turns busy from true to false, and the other two rules are sent unchanged.
  EXPECT_EQ(saved->arg0(), json({{"battery", false}, {"busy", false}, {"heat", false}}));
  page_->on("setPauseRules", Reply::value_of({{"battery", false}, {"busy", false}, {"heat", true}}));
  mark = page_->requests().size();
  page_->run("document.querySelector('[data-pause-heat]').click();");
  saved = page_->wait_request("setPauseRules", mark);
  ASSERT_TRUE(saved);
  // busy is still false here, so the page builds on the earlier change and not on the rules it
  // read at load.
  EXPECT_EQ(saved->arg0(), json({{"battery", false}, {"busy", false}, {"heat", true}}));

  // A refused save says so and shows the shell's rules again.
  page_->on("setPauseRules", Reply::failure());
  // Changed before the click, because the page reads the rules again after the refusal. The click
  // ticks the battery box, and this answer is what must untick it.
  page_->on("getPauseRules", Reply::value_of({{"battery", false}, {"busy", false}}));
  mark = page_->requests().size();
  page_->run("document.querySelector('[data-pause-battery]').click();");
  ASSERT_TRUE(page_->wait_request("setPauseRules", mark));
  ASSERT_TRUE(until_js("document.querySelector('[data-note]').textContent !== ''"));
  EXPECT_EQ(text("[data-note]"), "Couldn't save that. Try again.");
  EXPECT_TRUE(until_js("document.querySelector('[data-pause-battery]').checked === false"));
  // It goes after a while, as the schedule's note does.
  EXPECT_TRUE(until_js("document.querySelector('[data-note]').textContent === ''", 5s));

  // Opening the panel asks again what this desktop can tell.
  page_->on("getPauseSupport", Reply::value_of({{"battery", true}, {"busy", false}, {"heat", false}}));
  // Setting open from script fires the element's toggle event, just as a click on the summary
  // would.
  page_->run("document.querySelector('.kv-when').open = true;");
  // Support is now reversed for all three, so the test sees hints appear (busy, heat) and one go
  // away (battery).
  ASSERT_TRUE(until_js("!document.querySelector('[data-pause-busy-hint]').hidden"));
  EXPECT_EQ(js("document.querySelector('[data-pause-battery-hint]').hidden"), true);
  EXPECT_EQ(text("[data-pause-busy-hint]"),
            "This desktop can\u2019t tell when a game, video or full-screen program is in front.");
  ASSERT_TRUE(until_js("!document.querySelector('[data-pause-heat-hint]').hidden"));
  EXPECT_EQ(text("[data-pause-heat-hint]"), "This PC can\u2019t report the graphics card\u2019s temperature.");
}

// The session and the worker are told apart: the session is on, so the button offers Stop, while
// the worker is not running, so the state reads "stopped".
TEST_F(PageScriptTest, PausedSessionShowsStopAndThePauseText) {
  load_mine();
  page_->run("window.onMinerSchedule(" +
             schedule_state("only", 540, 1020, 5, true, false, "Paused until 09:00.").dump() + ");");
  EXPECT_EQ(text("#mainBtn"), "Stop mining");
  EXPECT_EQ(text(".miner-msg"), "Paused until 09:00.");
  EXPECT_EQ(text("#miner-state"), "stopped");
  // The same schedule with no session and no pause text, which must clear the message and bring
  // the start button back.
  page_->run("window.onMinerSchedule(" + schedule_state("only", 540, 1020, 5).dump() + ");");
  EXPECT_EQ(text("#mainBtn"), "Start mining");
  EXPECT_EQ(text(".miner-msg"), "");
}

TEST_F(PageScriptTest, PausedSessionReadBackOnLoadKeepsThePauseText) {
  // A reload while the schedule holds mining paused: the worker check that
  // follows the schedule read must not wipe the reason.
  page_->on("getSchedule", Reply::value_of(schedule_state("only", 540, 1020, 5, true, false, "Paused until 09:00.")));
  // Disagrees with the schedule on purpose: that says running is false, while this answer is true.
  // The paused state must win, so the page still reads "stopped".
  page_->on("isRunning", Reply::value_of(true));
  load_mine();
  EXPECT_EQ(text("#mainBtn"), "Stop mining");
  EXPECT_EQ(text(".miner-msg"), "Paused until 09:00.");
  EXPECT_EQ(text("#miner-state"), "stopped");

  // Once the schedule lets it run, the next answer shows plain mining.
  page_->run("window.onMinerSchedule(" + schedule_state("only", 540, 1020, 5, true, true).dump() + ");");
  EXPECT_EQ(text(".miner-msg"), "");
  EXPECT_EQ(text("#miner-state"), "running");
}

// The button is blocked only when an update is required and nothing is running. While mining it
// stays enabled, since it is then the way to stop.
TEST_F(PageScriptTest, UpdateNoticeLinesAndTheButton) {
  struct Case {
    const char* name;
    bool running;
    json app;
    std::vector<std::pair<std::string, bool>> lines;  // text, muted
    bool disabled;
  };
  const std::string notes = "Faster start-up.";
  // Notes that are empty or absent add no line, and a case with no lines at all expects the whole
  // notice to be hidden.
  const Case cases[] = {
      {"nothing new", false, json{{"available", false}, {"required", false}}, {}, false},
      {"ready", false,
       json{{"available", true}, {"required", false}, {"version", "0.5.0"}, {"notes", notes}, {"ready", true}},
       {{"Update available: Kestrova 0.5.0 (you have 0.4.0).", false},
        {notes, true},
        {"Update downloaded and verified. It installs when you close the app.", true}},
       false},
      {"required, download failed", false,
       json{{"available", true}, {"required", true}, {"version", "0.5.0"}, {"notes", ""}, {"download_error", true}},
       {{"Update required: Kestrova 0.5.0 (you have 0.4.0).", false},
        {"Update download failed. Will retry automatically.", true},
        {"Mining is paused until you update.", true}},
       true},
      {"required while mining", true,
       json{{"available", true}, {"required", true}, {"version", "0.5.0"}, {"ready", true}},
       {{"Update required: Kestrova 0.5.0 (you have 0.4.0).", false},
        {"Update downloaded and verified. It installs when you close the app.", true},
        {"Mining is paused until you update.", true}},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    page_->on("getUpdateStatus", Reply::value_of(json{{"app", c.app}, {"current_version", "0.4.0"},
                                                     {"miner", json::object()}}));
    ASSERT_NO_FATAL_FAILURE(load_mine_with_worker(c.running));
    // The version is shown in every case, even when there is no notice, so it marks the moment
    // when the status has been applied.
    ASSERT_TRUE(until_js("document.getElementById('app-version').textContent === 'Kestrova 0.4.0'"));
    json lines = js("Array.from(document.querySelectorAll('#app-notice > div > p')).map("
                    "p => [p.textContent, p.className === 'muted'])");
    // Has to start as an empty array: a default json is null, which would not equal the [] that
    // the page returns when there are no lines.
    json want = json::array();
    for (auto& [t, m] : c.lines) want.push_back({t, m});
    EXPECT_EQ(lines, want);
    EXPECT_EQ(js("document.getElementById('app-notice').hidden"), c.lines.empty());
    EXPECT_EQ(js("document.getElementById('mainBtn').disabled"), c.disabled);
  }
}

// Pushes that arrive early have to be kept and then applied in order once the controls exist, with
// the newest status winning.
TEST_F(PageScriptTest, PushesWhileTheControlsAreBuiltAreShownOnceTheyExist) {
  // The shell pushes while the script still waits for getGpu; its own reads
  // are held, so only the kept pushes can fill the page.
  page_->on("getGpu", Reply::none());
  page_->on("getSchedule", Reply::none());
  page_->on("getUpdateStatus", Reply::none());
  page_->on("isRunning", Reply::value_of(true));
  page_->load(kPrimary + "/mine");
  // Once this request is out, setup is stopped at a known point, before the button is built.
  auto gpu = page_->wait_request("getGpu");
  ASSERT_TRUE(gpu);
  const json older = {{"app", {{"available", true}, {"required", false}, {"version", "0.5.0"}}},
                      {"current_version", "0.4.0"},
                      {"miner", json::object()}};
  json ready = older;
  ready["app"]["ready"] = true;
  // With "?." the call is skipped if the page has no such function yet, so a lost push shows up in
  // the checks below and not as a script error.
  page_->reply_raw("window.onUpdateStatus?.(" + older.dump() + ")");
  page_->reply_raw("window.onUpdateStatus?.(" + ready.dump() + ")");
  page_->reply_raw("window.onMinerSchedule?.(" +
                   schedule_state("only", 540, 1020, 5, true, false, "Paused until 09:00.").dump() + ")");
  page_->pump(200ms);
  EXPECT_EQ(js("document.getElementById('mainBtn')"), nullptr);
  // Lets setup go on. All that fills the page from here are the pushes above and the isRunning
  // answer.
  page_->reply(*gpu, true, json{{"found", {"NVIDIA GeForce RTX 3060"}}, {"ok", true}});

  auto notice = [&] {
    return js("Array.from(document.querySelectorAll('#app-notice > div > p')).map(p => p.textContent)");
  };
  // Two lines prove that the second push won, because the first has no "ready" and would give only
  // one.
  ASSERT_TRUE(page_->until([&] { return notice().size() == 2; })) << notice().dump();
  EXPECT_EQ(notice(), json({"Update available: Kestrova 0.5.0 (you have 0.4.0).",
                            "Update downloaded and verified. It installs when you close the app."}));
  EXPECT_EQ(js("document.getElementById('app-notice').hidden"), false);
  EXPECT_EQ(text(".kv-when summary"), "When to mine \u00b7 09:00\u201317:00");
  ASSERT_TRUE(until_js("document.getElementById('mainBtn').textContent === 'Stop mining'"));
  // The isRunning answer of true arrives around the same time and must not wipe the pause text.
  ASSERT_TRUE(until_js("document.querySelector('.miner-msg').textContent === 'Paused until 09:00.'"));

  // The script's own read answers after the pushes, so it is the newer one.
  auto status = page_->wait_request("getUpdateStatus");
  ASSERT_TRUE(status);
  page_->reply(*status, true, json{{"app", {{"available", false}, {"required", false}}},
                                   {"current_version", "0.4.0"},
                                   {"miner", json::object()}});
  ASSERT_TRUE(until_js("document.getElementById('app-notice').hidden === true"));
  EXPECT_EQ(notice(), json::array());
}

TEST_F(PageScriptTest, BackupBannerAndPayoutsLinkWithTheWorker) {
  // The name holds a space and an "&" to test escaping. It is encoded here because a bare "&"
  // would end the field in the control string.
  server_->control("worker=" + url_encode("Dev Miner&1"));
  page_->on("getServer", Reply::value_of(json{{"backup", true}}));
  load_mine();
  ASSERT_TRUE(until_js("!!document.getElementById('backup-note')"));
  EXPECT_EQ(js("document.body.firstElementChild.id"), "backup-note");
  EXPECT_EQ(js("document.getElementById('backup-note').getAttribute('role')"), "status");
  // Compared as a whole attribute, so even a change in spacing or order within the style fails
  // here.
  EXPECT_EQ(js("document.getElementById('backup-note').getAttribute('style')"),
            "margin:0;padding:8px 16px;font-size:.9rem;text-align:center;background:#ffc531;color:#16193d");
  EXPECT_NE(text("#backup-note").find("primary.kestrova.test"), std::string::npos);
  EXPECT_NE(text("#backup-note").find("backup server"), std::string::npos);
  EXPECT_NE(text("#backup-note").find("Discord"), std::string::npos);

  size_t before_click = page_->requests().size();
  // Adds a listener of the page's own to the link, to show whether the script lets the click reach
  // it. The mark goes to sessionStorage because it outlives the move to the next page, while a
  // window variable would not.
  page_->run("sessionStorage.removeItem('other');"
             "document.getElementById('payouts-link').addEventListener('click', function () {"
             " sessionStorage.setItem('other', 'ran'); });");
  click("#payouts-link");
  ASSERT_TRUE(until_js("location.pathname === '/payouts' && document.readyState === 'complete'"));
  // The space becomes %20 and the "&" becomes %26, so the whole name stays in one query parameter.
  EXPECT_EQ(js("location.search"), "?desktop=1&worker=Dev%20Miner%261");
  ASSERT_TRUE(until_js("!document.getElementById('back-mining').hidden"));
  EXPECT_EQ(js("document.getElementById('back-mining').getAttribute('href')"), kPrimary + "/mine");
  EXPECT_EQ(js("document.querySelectorAll('#mainBtn').length"), 0);
  ASSERT_TRUE(until_js("!!document.getElementById('backup-note')"));
  page_->pump(300ms);
  EXPECT_EQ(js("sessionStorage.getItem('other')"), nullptr);  // the page's own listener never ran
  // Searched from before the click, so this request belongs to the payouts page. Its nonce then
  // picks out all the requests of that load, which may be getServer alone.
  auto payouts_server = page_->wait_request("getServer", before_click);
  ASSERT_TRUE(payouts_server);
  for (auto& r : page_->requests()) {
    if (r.message["nonce"] == payouts_server->message["nonce"]) {
      EXPECT_EQ(r.method(), "getServer");
    }
  }

  // The payouts page's own script reaches the two payouts actions.
  page_->on("copyVerificationPhrase", Reply::value_of(true));
  page_->on("openRobloxProfile", Reply::value_of(true));
  // One click leads to both actions, the copy and the profile.
  click("#verify");
  auto copy = page_->wait_request("copyVerificationPhrase");
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->arg0(), "amber river tiger candle maple orbit");
  EXPECT_TRUE(page_->wait_request("openRobloxProfile"));
}

TEST_F(PageScriptTest, SignOutStopsMiningAndHidesTheControls) {
  ASSERT_NO_FATAL_FAILURE(load_mine_with_worker(true));
  size_t mark = page_->requests().size();
  // The page takes an empty worker name in the header as signed out.
  page_->run("document.getElementById('header-worker').textContent = '';");
  auto stop = page_->wait_request("stop", mark, 3s);  // the page looks once a second
  ASSERT_TRUE(stop);
  EXPECT_EQ(js("document.getElementById('miner-slot').hidden"), true);
  ASSERT_TRUE(until_js("document.getElementById('mainBtn').textContent === 'Start mining'"));

  // Signing in again shows the controls and hands the name over.
  mark = page_->requests().size();
  page_->run("document.getElementById('header-worker').textContent = ' Newcomer ';");
  auto named = page_->wait_request("setWorker", mark, 3s);
  ASSERT_TRUE(named);
  // The spaces around the name are trimmed before it is sent.
  EXPECT_EQ(named->arg0(), "Newcomer");
  EXPECT_EQ(js("document.getElementById('miner-slot').hidden"), false);
}

// The controls stay visible even though the user is signed out: the miner may still be running,
// and hiding them would take away the button that stops it.
TEST_F(PageScriptTest, FailedStopOnSignOutKeepsStopAvailable) {
  page_->on("stop", Reply::failure());
  ASSERT_NO_FATAL_FAILURE(load_mine_with_worker(true));
  page_->run("document.getElementById('header-worker').textContent = '';");
  ASSERT_TRUE(until_js("document.querySelector('.miner-msg').textContent !== ''", 5s));
  EXPECT_EQ(text(".miner-msg"), "Could not confirm the miner stopped. Press Stop mining to retry.");
  EXPECT_EQ(js("document.getElementById('miner-slot').hidden"), false);
  EXPECT_EQ(text("#mainBtn"), "Stop mining");
}

TEST_F(PageScriptTest, CrashNotice) {
  ASSERT_NO_FATAL_FAILURE(load_mine_with_worker(true));
  // The checks follow without a wait, so the page has to update the button, the message and the
  // state within this call.
  page_->run("window.onMinerCrash();");
  EXPECT_EQ(text("#mainBtn"), "Start mining");
  EXPECT_EQ(text(".miner-msg"),
            "The miner stopped unexpectedly. Check Windows Security Protection history if blocked, or contact "
            "support for help.");
  EXPECT_EQ(text("#miner-state"), "stopped");
}

TEST_F(PageScriptTest, SecondSetupOnOneDocumentMakesNoSecondButton) {
  load_mine();
  // Runs the whole script again in a document that is already set up. The long pump covers at
  // least one of its once-a-second checks as well as a second setup.
  page_->run(PageHarness::page_script());
  page_->pump(1500ms);
  EXPECT_EQ(js("document.querySelectorAll('[id=mainBtn]').length"), 1);
  EXPECT_EQ(js("document.querySelectorAll('details.kv-when').length"), 1);
}

struct BlockCase {
  // The list of card names as the shell reports it; braces around a single string still make an
  // array.
  json found;
  std::string line;
};

TEST_F(PageScriptTest, GpuBlockScreenOverAnInertPage) {
  const BlockCase cases[] = {
      {json{"AMD Radeon RX 6600"}, "Found: AMD Radeon RX 6600."},
      {json{"AMD Radeon RX 6600", "Intel UHD Graphics 770"}, "Found: AMD Radeon RX 6600, Intel UHD Graphics 770."},
      {json::array(), "No graphics card was found."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    page_->on("getGpu", Reply::value_of(json{{"found", c.found}, {"ok", false}}));
    // No answer is given, so the page stays as it is after the click.
    page_->on("quit", Reply::none());
    // Even with the block screen up, setup has to finish behind it, since this waits for the main
    // button and the usual requests.
    load_mine();
    ASSERT_TRUE(until_js("!!document.getElementById('gpu-block')"));
    EXPECT_EQ(text("#gpu-block-title"), "Kestrova needs a graphics card");
    EXPECT_EQ(js("Array.from(document.querySelectorAll('#gpu-block p')).map(p => p.textContent)"),
              json({"Mining runs on an NVIDIA or AMD graphics card on Windows, or an NVIDIA card on Linux. This PC "
                    "doesn\u2019t have one, so Kestrova can\u2019t mine here.",
                    c.line}));
    EXPECT_EQ(js("document.getElementById('gpu-block').getAttribute('role')"), "alertdialog");
    EXPECT_EQ(js("document.activeElement.textContent"), "Close Kestrova");
    // Counts the body's children that could still be used, leaving out the block itself. With none
    // left, neither the mouse nor the keyboard can reach the page behind it.
    EXPECT_EQ(js("Array.from(document.body.children).filter(c => c.id !== 'gpu-block' && !c.inert).length"), 0);
    // Taken anew for each case, so that a quit from the case before isn't counted.
    size_t mark = page_->requests().size();
    page_->run("document.activeElement.click();");
    EXPECT_TRUE(page_->wait_request("quit", mark));
  }
}

}  // namespace
}  // namespace kestrova::testing

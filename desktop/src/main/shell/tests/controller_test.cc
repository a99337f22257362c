#include "main/shell/controller.h"

#include <gtest/gtest.h>

#include <fstream>

#include "main/shell/tests/fakes.h"
#include "platform/spawn.h"
#include "schedule/schedule.h"
#include "tests/support/files.h"
#include "tests/support/temp_env.h"

namespace kestrova::testing {
namespace {

const char* kNonce = "0123456789abcdef0123456789ABCDEF";
const PoolConfig kPool{"wallet1", "pool.example:4444", "kawpow", true};

class ControllerTest : public ::testing::Test {
 protected:
  ControllerTest()
      : world_{page_,      opener_,    clipboard_, consent_,        spawner_,
               starts_,    loop_,      installer_, remover_,        schedule_world_,
               errors_,    ShellStorage(app_dir()), "https://primary.kestrova.test", false,
               "profiles.kestrova.test", notifier_} {
    // The window is the active one unless a test says otherwise.
    notifier_.active = true;
    state_.gpu = GpuReport{{"NVIDIA graphics card"}, true};
    state_.update_status = initial_update_status();
    page_.url = world_.origin + "/mine";
  }

  ShellController& controller() {
    if (!controller_) controller_.emplace(state_, world_);
    return *controller_;
  }

  std::filesystem::path app_dir() const { return dir_.path() / "KestrovaDesk"; }

  // The reply to request `id` among the page calls from `from` on, if any.
  std::optional<PageCall> reply_from(std::size_t from, std::uint64_t id) const {
    for (std::size_t i = from; i < page_.calls.size(); ++i) {
      const PageCall& c = page_.calls[i];
      if (c.kind == PageCall::kReply && c.id == id) return c;
    }
    return std::nullopt;
  }

  // Posts a request and returns the reply it produced at once, if any.
  std::optional<PageCall> call(const std::string& method, Json args = Json::array(),
                               const std::string& page = "/mine") {
    Message message{++next_id_, kNonce, method, std::move(args)};
    std::size_t before = page_.calls.size();
    controller().handle(BridgeRequest{message, page});
    return reply_from(before, message.id);
  }

  void expect_value(const std::optional<PageCall>& reply, const Json& value) {
    ASSERT_TRUE(reply.has_value());
    EXPECT_TRUE(reply->ok);
    EXPECT_EQ(reply->value, value);
  }
  void expect_failure(const std::optional<PageCall>& reply) {
    ASSERT_TRUE(reply.has_value());
    EXPECT_FALSE(reply->ok);
  }

  // Answers the start prepared as `job` with `outcome`; returns the reply.
  std::optional<PageCall> ready(const StartJob& job,
                                std::variant<PoolConfig, std::string> outcome) {
    std::size_t before = page_.calls.size();
    controller().handle(StartReady{job.message, job.page, job.generation, std::move(outcome)});
    return reply_from(before, job.message.id);
  }

  // Runs start and its StartReady with the given outcome; returns the reply.
  std::optional<PageCall> start_with(std::variant<PoolConfig, std::string> outcome) {
    auto immediate = call("start");
    if (immediate) return immediate;
    EXPECT_FALSE(starts_.jobs.empty());
    return ready(starts_.jobs.back(), std::move(outcome));
  }

  void start_mining() {
    expect_value(call("setWorker", Json::array({"alice_1"})), "ok");
    expect_value(start_with(kPool), "started");
  }

  long crashes() const { return page_.count(PageCall::kMinerCrashed); }

  TempDirectory dir_;
  FakePage page_;
  FakeOpener opener_;
  FakeClipboard clipboard_;
  FakeConsent consent_;
  FakeSpawner spawner_;
  FakeStarts starts_;
  FakeLoop loop_;
  FakeInstaller installer_;
  FakeRemover remover_;
  FakeScheduleWorld schedule_world_;
  FakeErrorSink errors_;
  FakeNotifier notifier_;
  ShellState state_;
  ShellWorld world_;
  std::optional<ShellController> controller_;
  std::uint64_t next_id_ = 0;
};

TEST_F(ControllerTest, PageRulesOfTheActionTable) {
  struct Case {
    const char* method;
    const char* page;
    bool answered_ok;
  };
  const Case cases[] = {
      {"getServer", "/mine", true},          {"getServer", "/payouts", true},
      {"getGpu", "/mine", true},             {"getGpu", "/payouts", false},
      {"isRunning", "/mine", true},          {"isRunning", "/payouts", false},
      {"getSchedule", "/mine", true},        {"getSchedule", "/payouts", false},
      {"getUpdateStatus", "/mine", true},    {"getUpdateStatus", "/payouts", false},
      {"stop", "/mine", true},               {"stop", "/payouts", false},
      {"start", "/payouts", false},          {"setWorker", "/payouts", false},
      {"setSchedule", "/payouts", false},    {"openMinerLog", "/payouts", false},
      {"getPauseRules", "/mine", true},      {"getPauseRules", "/payouts", false},
      {"getPauseSupport", "/mine", true},    {"getPauseSupport", "/payouts", false},
      {"setPauseRules", "/payouts", false},
      {"openRobloxProfile", "/mine", false},  // from "/payouts": OpenersAnswerWhenTheLauncherEnds
      {"copyVerificationPhrase", "/mine", false},
      {"quit", "/mine", false},  // a supported card was found
      {"quit", "/payouts", false},           {"getserver", "/mine", false},
      {"IsRunning", "/mine", false},         {"toString", "/mine", false},
      {"", "/payouts", false},
  };
  for (const Case& c : cases) {
    page_.url = world_.origin + c.page;
    auto reply = call(c.method, Json::array(), c.page);
    ASSERT_TRUE(reply.has_value()) << c.method << " " << c.page;
    EXPECT_EQ(reply->ok, c.answered_ok) << c.method << " " << c.page;
  }
  EXPECT_EQ(loop_.quits, 0);
  EXPECT_TRUE(starts_.jobs.empty());
}

TEST_F(ControllerTest, SimpleAnswers) {
  expect_value(call("getServer", Json::array(), "/mine"), Json::parse(R"({"backup":false})"));
  world_.backup = true;
  controller_.reset();
  expect_value(call("getServer"), Json::parse(R"({"backup":true})"));
  state_.gpu = GpuReport{{"Intel graphics", "NVIDIA graphics card"}, true};
  auto gpu = call("getGpu");
  ASSERT_TRUE(gpu);
  EXPECT_EQ(to_compact_json(gpu->value),
            R"({"found":["Intel graphics","NVIDIA graphics card"],"ok":true})");
  expect_value(call("getUpdateStatus"), initial_update_status());
  expect_value(call("isRunning"), false);
  expect_value(call("stop"), "stopped");
  auto schedule = call("getSchedule");
  ASSERT_TRUE(schedule);
  EXPECT_EQ(to_compact_json(schedule->value),
            R"({"idle":"none","paused":null,"running":false,"schedule":{"from":1320,"idle_minutes":5,"mode":"always","to":480},"session":false})");
}

TEST_F(ControllerTest, RequestFromAPageThatChangedIsDropped) {
  page_.url = world_.origin + "/payouts";
  EXPECT_FALSE(call("getServer", Json::array(), "/mine"));
  page_.url = std::nullopt;
  EXPECT_FALSE(call("getServer", Json::array(), "/mine"));
  page_.url = "https://backup.kestrova.test/mine";
  EXPECT_FALSE(call("getServer", Json::array(), "/mine"));
  EXPECT_TRUE(page_.calls.empty());
}

TEST_F(ControllerTest, SetWorkerRules) {
  expect_failure(call("setWorker"));
  expect_failure(call("setWorker", Json::array({42})));
  expect_failure(call("setWorker", Json::array({"ab"})));
  expect_failure(call("setWorker", Json::array({"bad-name"})));
  EXPECT_FALSE(state_.worker_name);
  expect_value(call("setWorker", Json::array({" \t alice_1\u3000 ", "ignored"})), "ok");
  EXPECT_EQ(state_.worker_name, "alice_1");

  state_.gpu.ok = false;
  expect_failure(call("setWorker", Json::array({"bob_2"})));
  EXPECT_EQ(state_.worker_name, "alice_1");
}

TEST_F(ControllerTest, SetWorkerSameNameKeepsMiningAnotherNameStopsIt) {
  start_mining();
  auto worker = spawner_.workers.at(0);
  expect_value(call("setWorker", Json::array({"alice_1 "})), "ok");
  EXPECT_TRUE(state_.session);
  EXPECT_EQ(worker->terminations, 0);
  expect_value(call("setWorker", Json::array({"Alice_1"})), "ok");  // case matters
  EXPECT_FALSE(state_.session);
  EXPECT_EQ(worker->terminations, 1);
  EXPECT_EQ(state_.worker_name, "Alice_1");
}

TEST_F(ControllerTest, SetWorkerKeepsOldNameWhenStopFails) {
  start_mining();
  spawner_.workers.at(0)->terminate_ok = false;
  expect_failure(call("setWorker", Json::array({"bob_22"})));
  EXPECT_EQ(state_.worker_name, "alice_1");
  EXPECT_FALSE(state_.session);  // the stop attempt already cleared it
  expect_value(call("isRunning"), true);  // the orphaned worker is still held
}

TEST_F(ControllerTest, StartWithConsentSpawnsTheWorker) {
  start_mining();
  ASSERT_EQ(consent_.asked, std::vector<std::string>{"alice_1"});
  ASSERT_EQ(spawner_.names, std::vector<std::string>{"alice_1"});
  EXPECT_EQ(spawner_.pools.at(0), kPool);
  EXPECT_TRUE(state_.session);
  EXPECT_FALSE(state_.starting);
  expect_value(call("isRunning"), true);
  expect_value(call("start"), "already running");
  expect_value(call("stop"), "stopped");
  EXPECT_EQ(spawner_.workers.at(0)->terminations, 1);
  expect_value(call("isRunning"), false);
}

TEST_F(ControllerTest, StartRefusals) {
  expect_failure(call("start"));  // no worker name
  EXPECT_TRUE(starts_.jobs.empty());
  expect_value(call("setWorker", Json::array({"alice_1"})), "ok");

  state_.update_status["app"] = Json::parse(R"({"available":true,"required":true})");
  expect_value(call("start"), "Update required");
  state_.update_status = initial_update_status();

  EXPECT_FALSE(call("start"));  // goes ahead: no reply yet
  EXPECT_TRUE(state_.starting);
  expect_value(call("start"), "Mining is already starting.");
  ASSERT_EQ(starts_.jobs.size(), 1u);
  EXPECT_EQ(starts_.jobs[0].page, "/mine");

  state_.starting = false;
  state_.gpu.ok = false;
  expect_failure(call("start"));
}

TEST_F(ControllerTest, StartThreadFailureClearsStarting) {
  expect_value(call("setWorker", Json::array({"alice_1"})), "ok");
  starts_.fail = true;
  expect_failure(call("start"));
  EXPECT_FALSE(state_.starting);
}

TEST_F(ControllerTest, FinishStartOutcomes) {
  expect_value(call("setWorker", Json::array({"alice_1"})), "ok");
  expect_value(start_with(std::string("The server sent invalid mining settings")),
               "The server sent invalid mining settings. Mining was not started; try again later.");
  EXPECT_TRUE(consent_.asked.empty());
  EXPECT_FALSE(state_.starting);

  consent_.answer = false;
  expect_value(start_with(kPool), "cancelled");
  EXPECT_FALSE(state_.session);
  EXPECT_TRUE(spawner_.names.empty());

  consent_.answer = true;
  state_.schedule = Schedule{ScheduleMode::kOnly, 1320, 480, 5};
  schedule_world_.minutes = 12 * 60;
  expect_value(start_with(kPool), "scheduled");
  EXPECT_EQ(state_.pause_text, "Paused until 22:00.");
  EXPECT_TRUE(spawner_.names.empty());
  expect_value(call("isRunning"), true);  // a session without a worker
}

TEST_F(ControllerTest, FirstStepFailureFailsTheStartButKeepsTheSession) {
  expect_value(call("setWorker", Json::array({"alice_1"})), "ok");
  spawner_.fail = true;
  expect_failure(start_with(kPool));
  EXPECT_TRUE(state_.session);
}

TEST_F(ControllerTest, StopWhileStartingInterruptsTheStart) {
  expect_value(call("setWorker", Json::array({"alice_1"})), "ok");
  EXPECT_FALSE(call("start"));
  StartJob job = starts_.jobs.at(0);
  expect_value(call("stop"), "stopped");
  EXPECT_TRUE(state_.starting);  // until StartReady arrives
  std::size_t before = page_.calls.size();
  auto reply = ready(job, kPool);
  ASSERT_EQ(page_.calls.size(), before + 1);
  expect_value(reply, "Start was interrupted. Press Start mining again.");
  EXPECT_TRUE(consent_.asked.empty());
  EXPECT_FALSE(state_.starting);

  // A new name counts as a stop too.
  EXPECT_FALSE(call("start"));
  job = starts_.jobs.at(1);
  expect_value(call("setWorker", Json::array({"bob_22"})), "ok");
  expect_value(ready(job, kPool),
               "Start was interrupted. Press Start mining again.");
}

TEST_F(ControllerTest, StartReadyForAPageThatWentAwayGetsNoReply) {
  expect_value(call("setWorker", Json::array({"alice_1"})), "ok");
  EXPECT_FALSE(call("start"));
  StartJob job = starts_.jobs.at(0);
  page_.url = world_.origin + "/payouts";
  std::size_t before = page_.calls.size();
  EXPECT_FALSE(ready(job, kPool));
  EXPECT_EQ(page_.calls.size(), before);
  EXPECT_FALSE(state_.starting);
  EXPECT_TRUE(consent_.asked.empty());
  page_.url = world_.origin + "/mine";
  EXPECT_FALSE(call("start"));  // a new start is possible at once
}

TEST_F(ControllerTest, CrashIsReportedOnceAndStopsAreNotCrashes) {
  start_mining();
  controller().tick();
  EXPECT_EQ(crashes(), 0);
  spawner_.workers.at(0)->running = false;  // killed from outside
  controller().tick();
  EXPECT_EQ(crashes(), 1);
  EXPECT_FALSE(state_.session);
  EXPECT_TRUE(spawner_.workers.at(0)->dropped);
  EXPECT_EQ(spawner_.names.size(), 1u);  // not restarted
  controller().tick();
  EXPECT_EQ(crashes(), 1);

  // A stop by the page is not a crash.
  start_mining();
  expect_value(call("stop"), "stopped");
  controller().tick();
  EXPECT_EQ(crashes(), 1);
}

// A worker that ended on its own while a member of its group outlives every
// kill is still held: the page hears of the crash and of nothing else, so the
// crash message stays; Start is refused until the group is gone, and its
// going needs no word to a page that already offers Start. A Stop pressed
// meanwhile that fails leaves the page on Stop, so that page is told.
TEST_F(ControllerTest, CrashWithAMemberLeftKeepsTheCrashMessage) {
  for (bool stop_pressed : {false, true}) {
    SCOPED_TRACE(stop_pressed ? "a failed Stop in between" : "no Stop in between");
    start_mining();
    auto worker = spawner_.workers.back();
    worker->terminate_ok = false;
    worker->running = false;
    const std::size_t before = page_.calls.size();
    controller().tick();
    ASSERT_EQ(page_.calls.size(), before + 1);
    EXPECT_EQ(page_.calls.back().kind, PageCall::kMinerCrashed);
    EXPECT_FALSE(state_.session);
    controller().tick();
    EXPECT_EQ(page_.calls.size(), before + 1) << "nothing may wipe the crash message";
    expect_value(call("isRunning"), true);
    expect_value(call("start"), "already running");
    if (stop_pressed) expect_failure(call("stop"));

    const std::size_t pushes = page_.count(PageCall::kScheduleChanged);
    worker->terminate_ok = true;  // the last member is gone
    controller().tick();
    EXPECT_TRUE(worker->dropped);
    EXPECT_EQ(page_.count(PageCall::kScheduleChanged), pushes + (stop_pressed ? 1 : 0));
    if (stop_pressed) {
      EXPECT_EQ(page_.calls.back().value["running"], false);
      EXPECT_EQ(page_.calls.back().value["session"], false);
    }
    controller().tick();
    EXPECT_EQ(page_.count(PageCall::kScheduleChanged), pushes + (stop_pressed ? 1 : 0));
    expect_value(call("isRunning"), false);
  }
  EXPECT_EQ(crashes(), 2);
}

// Whatever request sees the exit first, the tick still reports the crash and
// nothing starts a new worker; only a stop in between makes it no crash.
TEST_F(ControllerTest, ExitSeenByARequestIsStillACrash) {
  struct Case {
    const char* method;
    Json args;
    bool crash;
  };
  const Case cases[] = {
      {"isRunning", Json::array(), true},
      {"getSchedule", Json::array(), true},
      {"setSchedule", Json::array({Json::parse(R"({"mode":"always","from":1320,"to":480})")}), true},
      {"start", Json::array(), true},
      {"getServer", Json::array(), true},
      {"stop", Json::array(), false},
  };
  long reported = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    start_mining();
    const std::size_t spawned = spawner_.names.size();
    spawner_.workers.back()->running = false;  // killed from outside
    ASSERT_TRUE(call(c.method, c.args));
    EXPECT_EQ(spawner_.names.size(), spawned);
    controller().tick();
    EXPECT_TRUE(spawner_.workers.back()->dropped);
    if (c.crash) ++reported;
    EXPECT_EQ(crashes(), reported);
    EXPECT_FALSE(state_.session);
    controller().tick();
    EXPECT_EQ(spawner_.names.size(), spawned) << "a new worker was started";
    EXPECT_EQ(crashes(), reported);
    expect_value(call("isRunning"), false);
  }
}

// A stop that is not confirmed keeps the handle: it counts as running, later
// polls never wait for it again, the next stop tries again, and once the group
// is gone it is let go without looking like a crash. No handler waits twice.
TEST_F(ControllerTest, UnconfirmedStopKeepsTheWorkerUntilItsGroupIsGone) {
  start_mining();
  auto worker = spawner_.workers.at(0);
  worker->terminate_ok = false;
  expect_failure(call("stop"));
  EXPECT_EQ(worker->terminations, 1);
  expect_value(call("isRunning"), true);
  expect_value(call("start"), "already running");
  auto state = call("getSchedule");
  ASSERT_TRUE(state);
  EXPECT_EQ(state->value["running"], true);
  controller().tick();
  controller().tick();
  EXPECT_EQ(worker->terminations, 1);
  EXPECT_FALSE(worker->dropped);

  expect_failure(call("stop"));
  EXPECT_EQ(worker->terminations, 2);
  EXPECT_FALSE(worker->dropped);

  worker->terminate_ok = true;  // the last member is gone
  const long pushes = page_.count(PageCall::kScheduleChanged);
  controller().tick();
  EXPECT_TRUE(worker->dropped);
  // The page, left on "Stop mining" by the failed stop, learns it once.
  ASSERT_EQ(page_.count(PageCall::kScheduleChanged), pushes + 1);
  EXPECT_EQ(page_.calls.back().kind, PageCall::kScheduleChanged);
  EXPECT_EQ(page_.calls.back().value["running"], false);
  controller().tick();
  EXPECT_EQ(page_.count(PageCall::kScheduleChanged), pushes + 1);
  expect_value(call("isRunning"), false);
  EXPECT_EQ(crashes(), 0);
  EXPECT_EQ(spawner_.names.size(), 1u);
}

// The tick waits at most once: a step whose stop is not confirmed ends the
// session without a second wait, as does a crash that leaves a member behind.
TEST_F(ControllerTest, TickWaitsForOneTerminationAtMost) {
  start_mining();
  auto paused = spawner_.workers.at(0);
  paused->terminate_ok = false;
  state_.update_status["app"] = Json::parse(R"({"available":true,"required":true})");
  controller().tick();
  EXPECT_EQ(errors_.lines,
            std::vector<std::string>{"Kestrova schedule: Miner termination not confirmed\n"});
  EXPECT_EQ(paused->terminations, 1);
  EXPECT_FALSE(state_.session);
  ASSERT_EQ(page_.calls.back().kind, PageCall::kScheduleChanged);
  EXPECT_EQ(page_.calls.back().value["running"], true);
  EXPECT_EQ(page_.calls.back().value["session"], false);
  controller().tick();
  EXPECT_EQ(paused->terminations, 1);
  expect_value(call("isRunning"), true);
  paused->terminate_ok = true;
  expect_value(call("stop"), "stopped");
  state_.update_status = initial_update_status();

  start_mining();
  auto crashed = spawner_.workers.at(1);
  crashed->running = false;
  crashed->terminate_ok = false;  // a member survives the leader and the kill
  controller().tick();
  EXPECT_EQ(crashed->terminations, 1);
  EXPECT_EQ(crashes(), 1);
  EXPECT_FALSE(state_.session);
  EXPECT_FALSE(crashed->dropped);
  expect_value(call("isRunning"), true);
  controller().tick();
  EXPECT_EQ(crashed->terminations, 1);
  EXPECT_EQ(crashes(), 1);
  EXPECT_EQ(spawner_.names.size(), 2u);
}

// Mining that ends without the user asking reaches the desktop only while
// the window is not the active one; stops the user asked for never do.
TEST_F(ControllerTest, DesktopNoticeForUnaskedEndsOutsideTheWindow) {
  FakeNotifier& notifier = notifier_;
  enum class How { kCrash, kCloseStopFails, kUserStop, kUserStopFails, kClose };
  struct Case {
    const char* name;
    How how;
    std::optional<MiningEnd> end;  // what an inactive window tells the desktop
  };
  const Case cases[] = {
      {"crash", How::kCrash, MiningEnd::kCrashed},
      {"close, stop not confirmed", How::kCloseStopFails, MiningEnd::kStopNotConfirmed},
      {"user stop", How::kUserStop, std::nullopt},
      {"user stop not confirmed", How::kUserStopFails, std::nullopt},
      {"close", How::kClose, std::nullopt},
  };
  for (const Case& c : cases) {
    for (bool active : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (active ? ", window active" : ", window inactive"));
      start_mining();
      controller().tick();
      notifier.active = active;
      notifier.notices.clear();
      auto worker = spawner_.workers.back();
      worker->terminate_ok = c.how != How::kCloseStopFails && c.how != How::kUserStopFails;
      if (c.how == How::kCrash) worker->running = false;
      if (c.how == How::kCloseStopFails || c.how == How::kClose) controller().on_close_requested();
      if (c.how == How::kUserStop || c.how == How::kUserStopFails) call("stop");
      if (c.how != How::kClose) {  // a granted close ends the process
        controller().tick();
        controller().tick();
      }
      std::vector<MiningEnd> want;
      if (c.end && !active) want.push_back(*c.end);
      EXPECT_EQ(notifier.notices, want);
      worker->terminate_ok = true;
      expect_value(call("stop"), "stopped");
      controller().tick();
    }
  }
}

TEST_F(ControllerTest, FailedPollCountsAsAlive) {
  start_mining();
  auto worker = spawner_.workers.at(0);
  worker->running = false;
  worker->poll_fails = true;
  controller().tick();
  EXPECT_TRUE(state_.session);
  EXPECT_EQ(crashes(), 0);
}

TEST_F(ControllerTest, TickPushesOnlyOnChange) {
  start_mining();
  auto pushes = [&] { return page_.count(PageCall::kScheduleChanged); };
  controller().tick();
  EXPECT_EQ(pushes(), 0);
  state_.update_status["app"] = Json::parse(R"({"available":true,"required":true})");
  controller().tick();
  ASSERT_EQ(pushes(), 1);
  EXPECT_EQ(state_.pause_text, "Paused: update Kestrova to keep mining.");
  EXPECT_EQ(page_.calls.back().value["paused"], "Paused: update Kestrova to keep mining.");
  EXPECT_EQ(spawner_.workers.at(0)->terminations, 1);
  controller().tick();
  EXPECT_EQ(pushes(), 1);
  // A scheduler stop is not a crash.
  EXPECT_EQ(crashes(), 0);
}

TEST_F(ControllerTest, FailedStepEndsTheSessionAndPushes) {
  expect_value(call("setWorker", Json::array({"alice_1"})), "ok");
  state_.schedule = Schedule{ScheduleMode::kOnly, 1320, 480, 5};
  expect_value(start_with(kPool), "scheduled");
  schedule_world_.minutes = 23 * 60;  // the window opens; the spawn fails
  spawner_.fail = true;
  controller().tick();
  EXPECT_EQ(errors_.lines, std::vector<std::string>{"Kestrova schedule: spawn refused\n"});
  EXPECT_FALSE(state_.session);
  ASSERT_EQ(page_.calls.back().kind, PageCall::kScheduleChanged);
  EXPECT_EQ(page_.calls.back().value["running"], false);
  EXPECT_EQ(page_.calls.back().value["session"], false);
}

// The step's line is its error as worded: a refusal by the system about a
// file says the system's words, not the file's path.
TEST_F(ControllerTest, AFailedStepsLineLeavesOutThePathOfItsError) {
  expect_value(call("setWorker", Json::array({"alice_1"})), "ok");
  expect_value(start_with(kPool), "started");
  ASSERT_TRUE(call("setSchedule", Json::array({Json::parse(R"({"mode":"only","from":1320,"to":480})")})));
  ASSERT_EQ(load_schedule_from(app_dir()).mode, ScheduleMode::kOnly);
  // A worker program that lost its execute bit: the system refuses to start it.
  const std::filesystem::path program = dir_.path() / "kestrova";
  write_file(program, "#!/bin/sh\n");
  SpawnOptions options;
  options.args = {program.string()};
  Result<Child> refused = spawn(options);
  ASSERT_FALSE(refused.ok());
  ASSERT_EQ(refused.error().path(), program);
  spawner_.failure = refused.error();
  spawner_.fail = true;
  schedule_world_.minutes = 23 * 60;  // the saved window opens
  controller().tick();
  EXPECT_EQ(errors_.lines, std::vector<std::string>{"Kestrova schedule: Permission denied\n"});
  EXPECT_FALSE(state_.session);
}

TEST_F(ControllerTest, SetScheduleSavesAppliesAndSteps) {
  start_mining();
  auto reply = call("setSchedule", Json::array({Json::parse(R"({"mode":"only","from":1320,"to":480})")}));
  ASSERT_TRUE(reply && reply->ok);
  EXPECT_EQ(reply->value["paused"], "Paused until 22:00.");
  EXPECT_EQ(spawner_.workers.at(0)->terminations, 1);
  EXPECT_EQ(state_.schedule.mode, ScheduleMode::kOnly);
  EXPECT_TRUE(std::filesystem::exists(app_dir() / "schedule.json"));
  expect_failure(call("setSchedule", Json::array({Json::parse(R"({"from":5,"to":5})")})));
  expect_failure(call("setSchedule"));
  EXPECT_EQ(state_.schedule.mode, ScheduleMode::kOnly);
}

TEST_F(ControllerTest, DesktopPausesFollowTheSwitchesWhichAreSavedAndPushed) {
  start_mining();
  auto pushes = [&] { return page_.count(PageCall::kScheduleChanged); };
  expect_value(call("getPauseRules"), Json::parse(R"({"battery":true,"busy":true,"heat":true})"));
  schedule_world_.seen.battery = Condition::kHolds;
  controller().tick();
  ASSERT_EQ(pushes(), 1);
  EXPECT_EQ(page_.calls.back().value["paused"], kBatteryPauseText);
  EXPECT_EQ(spawner_.workers.at(0)->terminations, 1);
  EXPECT_EQ(crashes(), 0);

  // Switched off: saved, mining again at once, and the page hears of it.
  // Only the first argument is read, as by every action.
  expect_value(call("setPauseRules", Json::parse(R"([{"busy":true,"battery":false},"more",{}])")),
               Json::parse(R"({"battery":false,"busy":true,"heat":true})"));
  EXPECT_EQ(spawner_.workers.size(), 2u);
  EXPECT_EQ(pushes(), 2);
  EXPECT_EQ(state_.pause_text, std::nullopt);
  EXPECT_EQ(load_pause_rules_from(app_dir()).rules, (PauseRules{false, true}));
  expect_value(call("getPauseRules"), Json::parse(R"({"battery":false,"busy":true,"heat":true})"));

  // A first argument that is not an object with the two booleans is refused
  // and changes nothing.
  for (const char* bad : {R"([])", R"([{"battery":true}])", R"([{"battery":true,"busy":"no"}])",
                          R"([{"battery":true,"busy":true,"x":0}])", R"([true,true])",
                          R"([true,{"battery":true,"busy":true}])"}) {
    expect_failure(call("setPauseRules", Json::parse(bad)));
  }
  EXPECT_EQ(state_.pause_rules, (PauseRules{false, true}));
  EXPECT_EQ(spawner_.workers.size(), 2u);

  // What this desktop can tell: busy covers the full-screen condition too.
  // Heat is whether temperatures can be read at all, not the reading.
  schedule_world_.seen = DesktopConditions{};
  schedule_world_.seen.full_screen = Condition::kClear;
  expect_value(call("getPauseSupport"), Json::parse(R"({"battery":false,"busy":true,"heat":false})"));
  schedule_world_.seen = DesktopConditions{};
  schedule_world_.seen.battery = Condition::kClear;
  schedule_world_.seen.heat_readable = true;
  expect_value(call("getPauseSupport"), Json::parse(R"({"battery":true,"busy":false,"heat":true})"));
  // Still being asked is not "cannot tell".
  schedule_world_.seen = DesktopConditions{};
  schedule_world_.seen.battery = Condition::kPending;
  schedule_world_.seen.busy = Condition::kPending;
  schedule_world_.seen.heat_readable = std::nullopt;
  expect_value(call("getPauseSupport"), Json::parse(R"({"battery":true,"busy":true,"heat":true})"));
}

// The sleep watch lets the PC sleep only once a step has stopped the worker,
// and the temperatures are read only while a session exists: each step
// tells the world what it left behind.
TEST_F(ControllerTest, EveryStepTellsTheWorldWhetherASessionAndAWorkerAreLeft) {
  start_mining();
  ASSERT_FALSE(schedule_world_.told.empty());
  EXPECT_EQ(schedule_world_.told.back(), std::pair(true, true));
  schedule_world_.seen.sleep = Condition::kHolds;
  controller().tick();
  EXPECT_EQ(spawner_.workers.at(0)->terminations, 1);
  EXPECT_EQ(schedule_world_.told.back(), std::pair(true, false));
  EXPECT_EQ(state_.pause_text, kWokenPauseText);
  EXPECT_EQ(crashes(), 0);
  // Woken up: mining again only 30 s later.
  schedule_world_.seen.sleep = Condition::kClear;
  schedule_world_.now += std::chrono::seconds(29);
  controller().tick();
  EXPECT_EQ(spawner_.workers.size(), 1u);
  schedule_world_.now += std::chrono::seconds(1);
  controller().tick();
  EXPECT_EQ(spawner_.workers.size(), 2u);
  EXPECT_EQ(schedule_world_.told.back(), std::pair(true, true));
  expect_value(call("stop"), "stopped");
  controller().tick();
  EXPECT_EQ(schedule_world_.told.back(), std::pair(false, false));

  // A worker that dies as the PC goes to sleep is a crash, not a pause.
  start_mining();
  spawner_.workers.back()->running = false;
  schedule_world_.seen.sleep = Condition::kHolds;
  controller().tick();
  EXPECT_EQ(crashes(), 1);
  EXPECT_FALSE(state_.session.has_value());
}

TEST_F(ControllerTest, CopyVerificationPhrase) {
  page_.url = world_.origin + "/payouts";
  struct Case {
    Json args;
    bool copied;
  };
  const Case cases[] = {
      {Json::array({"one two three four five six"}), true},
      {Json::array({" one\ttwo\nthree  four five six "}), true},
      {Json::array({"one two three four five"}), false},
      {Json::array({"one two three four five six seven"}), false},
      {Json::array({std::string(151, 'a') + " b c d e f"}), false},  // 161 bytes
      {Json::array({std::string(150, 'a') + " b c d e f"}), true},   // 160 bytes
      {Json::array({42}), false},
      {Json::array(), false},
  };
  for (const Case& c : cases) {
    auto reply = call("copyVerificationPhrase", c.args, "/payouts");
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->ok);
    EXPECT_EQ(reply->value, Json(c.copied)) << c.args.dump();
  }
  ASSERT_EQ(clipboard_.texts.size(), 3u);
  EXPECT_EQ(clipboard_.texts[1], " one\ttwo\nthree  four five six ");
  EXPECT_EQ(clipboard_.opens, 1);  // one holder, kept
  EXPECT_TRUE(state_.clipboard);
}

TEST_F(ControllerTest, ClipboardThatCannotOpenAnswersFalse) {
  page_.url = world_.origin + "/payouts";
  clipboard_.can_open = false;
  expect_value(call("copyVerificationPhrase", Json::array({"a b c d e f"}), "/payouts"), false);
  EXPECT_FALSE(state_.clipboard);
}

TEST_F(ControllerTest, OpenersAnswerWhenTheLauncherEnds) {
  // Nothing waits for the launcher: other requests are answered while it
  // runs, and its own reply goes out by request id when it ends.
  struct Case {
    const char* method;
    const char* page;
    bool launched;
    std::string target;
  };
  std::filesystem::create_directories(app_dir());
  { std::ofstream(app_dir() / "miner-session.log") << "log"; }
  const Case cases[] = {
      {"openRobloxProfile", "/payouts", true, "https://profiles.kestrova.test/users/profile"},
      {"openRobloxProfile", "/payouts", false, "https://profiles.kestrova.test/users/profile"},
      {"openMinerLog", "/mine", true, (app_dir() / "miner-session.log").string()},
      {"openMinerLog", "/mine", false, (app_dir() / "miner-session.log").string()},
  };
  for (const Case& c : cases) {
    page_.url = world_.origin + c.page;
    EXPECT_FALSE(call(c.method, Json::array({"https://evil.example/"}), c.page)) << c.method;
    const std::uint64_t opening = next_id_;
    ASSERT_EQ(opener_.running.size(), 1u);
    EXPECT_EQ(opener_.opened.back(), c.target);
    expect_value(call("getServer", Json::array(), c.page), Json::parse(R"({"backup":false})"));
    std::size_t before = page_.calls.size();
    opener_.end_all(c.launched);
    ASSERT_EQ(page_.calls.size(), before + 1) << c.method;
    expect_value(reply_from(before, opening), c.launched);
  }

  // A launcher that ends after its page went away answers nobody.
  page_.url = world_.origin + "/mine";
  EXPECT_FALSE(call("openMinerLog"));
  page_.url = world_.origin + "/payouts";
  std::size_t before = page_.calls.size();
  opener_.end_all(true);
  EXPECT_EQ(page_.calls.size(), before);

  // Without a regular log file nothing is started and the answer is false at once.
  page_.url = world_.origin + "/mine";
  std::filesystem::remove(app_dir() / "miner-session.log");
  expect_value(call("openMinerLog"), false);
  std::filesystem::create_directories(app_dir() / "miner-session.log");
  expect_value(call("openMinerLog"), false);
  EXPECT_TRUE(opener_.running.empty());
}

TEST_F(ControllerTest, QuitOnlyWithoutASupportedCard) {
  state_.gpu = GpuReport{{"Intel graphics"}, false};
  EXPECT_FALSE(call("quit"));
  EXPECT_EQ(loop_.quits, 1);
  page_.url = world_.origin + "/payouts";
  expect_failure(call("quit", Json::array(), "/payouts"));
  EXPECT_EQ(loop_.quits, 1);
}

TEST_F(ControllerTest, CloseStopsThenInstallsThenQuits) {
  start_mining();
  state_.ready_update = "/apps/.kestrova-desk-update-abcdef";
  EXPECT_TRUE(controller().on_close_requested());
  EXPECT_EQ(spawner_.workers.at(0)->terminations, 1);
  ASSERT_EQ(installer_.installed.size(), 1u);
  EXPECT_EQ(installer_.installed[0], "/apps/.kestrova-desk-update-abcdef");
  EXPECT_FALSE(state_.ready_update);
  EXPECT_EQ(loop_.quits, 1);
}

TEST_F(ControllerTest, CloseWithUnconfirmedStopKeepsTheWindow) {
  start_mining();
  state_.ready_update = "/apps/.kestrova-desk-update-abcdef";
  spawner_.workers.at(0)->terminate_ok = false;
  EXPECT_FALSE(controller().on_close_requested());
  EXPECT_EQ(page_.calls.back().kind, PageCall::kStopFailed);
  EXPECT_TRUE(installer_.installed.empty());
  EXPECT_EQ(loop_.quits, 0);
  expect_value(call("isRunning"), true);
  spawner_.workers.at(0)->terminate_ok = true;
  EXPECT_TRUE(controller().on_close_requested());
  EXPECT_EQ(installer_.installed.size(), 1u);
}

// The window can always be closed: a close after one whose stop was not
// confirmed tries once more and ends the loop whatever comes of it, with a
// console line and without installing. A refusal is about its own worker:
// once that one is gone, the next one's first close is refused again.
TEST_F(ControllerTest, SecondCloseAfterAnUnconfirmedOneEndsTheLoop) {
  start_mining();
  auto earlier = spawner_.workers.at(0);
  earlier->terminate_ok = false;
  EXPECT_FALSE(controller().on_close_requested());
  earlier->terminate_ok = true;  // its group goes after all
  controller().tick();
  ASSERT_TRUE(earlier->dropped);

  start_mining();
  state_.ready_update = "/apps/.kestrova-desk-update-abcdef";
  auto worker = spawner_.workers.at(1);
  worker->terminate_ok = false;
  EXPECT_FALSE(controller().on_close_requested());
  EXPECT_EQ(page_.calls.back().kind, PageCall::kStopFailed);
  EXPECT_EQ(loop_.quits, 0);
  EXPECT_TRUE(errors_.lines.empty());

  const std::size_t before = page_.calls.size();
  EXPECT_TRUE(controller().on_close_requested());
  EXPECT_EQ(worker->terminations, 2);
  EXPECT_EQ(loop_.quits, 1);
  EXPECT_EQ(errors_.lines, std::vector<std::string>{"Kestrova close: Closed without confirming that "
                                                   "the miner stopped: Miner termination not "
                                                   "confirmed\n"});
  EXPECT_EQ(page_.calls.size(), before);
  EXPECT_TRUE(installer_.installed.empty());
}

TEST_F(ControllerTest, UpdateReports) {
  Json status = Json::parse(R"({"app":{"available":true,"ready":true,"required":false,"version":"0.5.0","notes":""},"current_version":"0.4.0","miner":{}})");
  controller().handle(UpdateStatusChanged{UpdateReport{status, "/apps/.kestrova-desk-update-aaaaaa"}});
  EXPECT_EQ(state_.update_status, status);
  EXPECT_EQ(state_.ready_update, "/apps/.kestrova-desk-update-aaaaaa");
  ASSERT_EQ(page_.calls.back().kind, PageCall::kUpdateStatus);
  EXPECT_EQ(page_.calls.back().value, status);

  page_.url = world_.origin + "/payouts";
  std::size_t before = page_.calls.size();
  Json later = initial_update_status();
  controller().handle(UpdateStatusChanged{UpdateReport{later, "/apps/.kestrova-desk-update-bbbbbb"}});
  EXPECT_EQ(page_.calls.size(), before);  // stored, not pushed
  EXPECT_EQ(state_.update_status, later);
  EXPECT_EQ(remover_.removed, std::vector<std::filesystem::path>{"/apps/.kestrova-desk-update-aaaaaa"});
  controller().handle(UpdateStatusChanged{UpdateReport{later, std::nullopt}});
  EXPECT_EQ(state_.ready_update, "/apps/.kestrova-desk-update-bbbbbb");  // never cleared
}

}  // namespace
}  // namespace kestrova::testing

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "schedule/pause_conditions.h"
#include "schedule/pause_rules.h"
#include "schedule/schedule_line.h"
#include "schedule/scheduler.h"
#include "tests/support/files.h"
#include "tests/support/temp_env.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;
using testing::ScopedUmask;
using testing::TempDirectory;

constexpr Condition H = Condition::kHolds;
constexpr Condition C = Condition::kClear;
constexpr Condition U = Condition::kUnknown;
constexpr Condition P = Condition::kPending;

const MonotonicTime kStart{1000s};

TEST(PauseConditions, AnyOfHoldsThenClearThenPendingThenUnknown) {
  struct Case {
    std::initializer_list<Condition> parts;
    Condition expected;
  };
  const Case table[] = {{{}, U},        {{U, U, U}, U}, {{U, C, U}, C},
                        {{C, C}, C},    {{U, H, C}, H}, {{C, U, H}, H},
                        {{U, P, U}, P}, {{P, U}, P},    {{P, C}, C},
                        {{U, P, C}, C}, {{P, H}, H},    {{P, P}, P}};
  for (const Case& c : table) EXPECT_EQ(any_of(c.parts), c.expected);
}

TEST(PauseConditions, PrecedenceSwitchesAndUnknownAtOneMoment) {
  struct Case {
    DesktopConditions seen;
    PauseRules rules;
    std::optional<std::string> expected;
  };
  const PauseRules both;
  const Case table[] = {
      {{U, U, U}, both, std::nullopt},
      {{P, P, P}, both, std::nullopt},
      {{C, C, C}, both, std::nullopt},
      {{P, U, H}, both, kFullScreenPauseText},
      {{H, H, H}, both, kBatteryPauseText},
      {{C, H, H}, both, kBusyPauseText},
      {{U, U, H}, both, kFullScreenPauseText},
      {{H, H, H}, {false, true}, kBusyPauseText},
      {{H, U, U}, {true, false}, kBatteryPauseText},
      {{C, H, H}, {true, false}, std::nullopt},
      {{H, C, C}, {false, true}, std::nullopt},
      {{H, H, H}, {false, false}, std::nullopt},
  };
  for (const Case& c : table) {
    PauseMemory memory;
    EXPECT_EQ(memory.pause_text(c.seen, c.rules, kStart), c.expected)
        << int(c.seen.battery) << int(c.seen.busy) << int(c.seen.full_screen) << c.rules.battery
        << c.rules.busy;
  }
}

// One memory through a run of readings, each a number of seconds after the start.
TEST(PauseConditions, ResumeOnlyAfterThirtySecondsClear) {
  struct Reading {
    int at;
    DesktopConditions seen;
    PauseRules rules;
    std::optional<std::string> expected;
  };
  const PauseRules both;
  const Reading run[] = {
      {0, {C, C, C}, both, std::nullopt},
      {1, {H, C, C}, both, kBatteryPauseText},       // pauses at once
      {2, {C, C, C}, both, kBatteryPauseText},       // cleared: still paused
      {30, {C, C, C}, both, kBatteryPauseText},      // 29 s after it last held
      {31, {C, C, C}, both, std::nullopt},           // 30 s: resumes
      {40, {C, C, H}, both, kFullScreenPauseText},   // a video goes full screen
      {45, {C, C, C}, both, kFullScreenPauseText},   // leaves it for a moment
      {46, {C, C, H}, both, kFullScreenPauseText},   // and goes back: the delay starts again
      {75, {C, C, C}, both, kFullScreenPauseText},
      {76, {C, H, C}, both, kBusyPauseText},         // busy outranks the lingering full screen
      {77, {U, U, U}, both, kBusyPauseText},         // a vanished service counts as not holding
      {105, {U, U, U}, both, kBusyPauseText},
      {106, {U, U, U}, both, std::nullopt},
      {110, {C, H, C}, both, kBusyPauseText},
      {111, {C, H, C}, {true, false}, std::nullopt},  // switched off: resumes at once
      {112, {C, C, C}, both, std::nullopt},           // switched on after it cleared: nothing
      {120, {H, C, C}, both, kBatteryPauseText},
      {121, {C, C, C}, {false, true}, std::nullopt},
      {122, {C, C, C}, both, std::nullopt},           // off forgot the battery reading
  };
  PauseMemory memory;
  for (const Reading& r : run) {
    EXPECT_EQ(memory.pause_text(r.seen, r.rules, kStart + std::chrono::seconds(r.at)), r.expected)
        << "at " << r.at << " s";
  }
}

// A service that flickers between holding and unknown every second starts
// and stops nothing after the first pause.
TEST(PauseConditions, FlickeringServicePausesOnceAndStaysPaused) {
  PauseMemory memory;
  int changes = 0;
  std::optional<std::string> last;
  for (int second = 0; second < 120; ++second) {
    DesktopConditions seen{U, second % 2 ? H : U, U};
    auto text = memory.pause_text(seen, PauseRules{}, kStart + std::chrono::seconds(second));
    if (text != last) ++changes;
    last = text;
  }
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(last, kBusyPauseText);
}

struct FakeWorld : SchedulerWorld {
  int minutes = 12 * 60;
  DesktopConditions seen;
  MonotonicTime now = kStart;
  int local_minutes_now() override { return minutes; }
  IdleReading idle() override { return IdleReading::none(); }
  DesktopConditions desktop() override { return seen; }
  MonotonicTime monotonic_now() override { return now; }
};

TEST(PlanSchedule, DesktopPausesComeAfterUpdateAndScheduleAndStopTheWorker) {
  struct Case {
    const char* name;
    Schedule schedule;
    bool update;
    std::optional<std::string> expected;
  };
  const Case table[] = {
      {"always", Schedule{}, false, kBatteryPauseText},
      {"outside the window", Schedule{ScheduleMode::kOnly, 60, 120, 5}, false, "Paused until 01:00."},
      {"update", Schedule{}, true, "Paused: update Kestrova to keep mining."},
  };
  for (const Case& c : table) {
    FakeWorld world;
    world.seen = {H, H, H};
    Json update = c.update ? Json::parse(R"({"app":{"required":true}})") : Json::object();
    std::optional<std::string> text;
    PauseRules rules;
    PauseMemory memory;
    SchedulerState state{true, c.schedule, update, text, &rules, &memory};
    EXPECT_EQ(plan_schedule(state, world, true), WorkerMove::kStop) << c.name;
    EXPECT_EQ(text, c.expected) << c.name;
  }

  // Without the rules the desktop pauses nothing; with them, a cleared
  // condition starts the worker only 30 s later.
  FakeWorld world;
  world.seen = {H, U, U};
  Schedule always;
  Json update = Json::object();
  std::optional<std::string> text;
  SchedulerState bare{true, always, update, text};
  EXPECT_EQ(plan_schedule(bare, world, false), WorkerMove::kStart);
  EXPECT_EQ(text, std::nullopt);
  PauseRules rules;
  PauseMemory memory;
  SchedulerState state{true, always, update, text, &rules, &memory};
  EXPECT_EQ(plan_schedule(state, world, true), WorkerMove::kStop);
  world.seen = {C, U, U};
  world.now += 29s;
  EXPECT_EQ(plan_schedule(state, world, false), WorkerMove::kNone);
  EXPECT_EQ(text, kBatteryPauseText);
  world.now += 1s;
  EXPECT_EQ(plan_schedule(state, world, false), WorkerMove::kStart);
  EXPECT_EQ(text, std::nullopt);
}

TEST(PauseRules, ArgumentMustBeExactlyTheTwoBooleans) {
  for (const char* good : {R"({"battery":true,"busy":false})", R"({"busy":true,"battery":false})"}) {
    auto rules = pause_rules_from_json(Json::parse(good));
    ASSERT_TRUE(rules.ok()) << good;
    EXPECT_EQ(pause_rules_to_json(*rules), Json::parse(good));
  }
  for (const char* bad :
       {R"({"battery":true})", R"({"battery":true,"busy":1})", R"({"battery":"true","busy":true})",
        R"({"battery":true,"busy":true,"more":true})", R"([true,true])", "null", "true",
        R"({"battery":null,"busy":true})", R"({"battery":true,"busy":{"busy":true}})"}) {
    auto rules = pause_rules_from_json(Json::parse(bad));
    ASSERT_FALSE(rules.ok()) << bad;
    EXPECT_EQ(rules.error().message(), "Invalid pause rules") << bad;
  }
}

TEST(PauseRules, SavedOwnerOnlyExactlyAndReadBack) {
  TempDirectory dir;
  ScopedUmask umask_for_test(022);
  const auto app = dir.path() / "app";
  EXPECT_EQ(load_pause_rules_from(app).rules, PauseRules{});
  EXPECT_FALSE(load_pause_rules_from(app).problem.has_value());
  ASSERT_TRUE(save_pause_rules_in(app, PauseRules{false, true}).ok());
  EXPECT_EQ(testing::file_text(app / kPauseRulesFileName), R"({"battery":false,"busy":true})");
  struct stat info {};
  ASSERT_EQ(::stat((app / kPauseRulesFileName).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  LoadedPauseRules loaded = load_pause_rules_from(app);
  EXPECT_EQ(loaded.rules, (PauseRules{false, true}));
  EXPECT_FALSE(loaded.problem.has_value());
  EXPECT_EQ(std::vector<std::filesystem::path>(std::filesystem::directory_iterator(app), {}).size(),
            1u) << "a temporary file was left behind";
}

TEST(PauseRules, UnusableFileGivesBothOnWithOneReportAndIsReplacedAtTheNextSave) {
  const std::string nested = std::string(600, '[') + std::string(600, ']');
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
  };
  auto text = [](std::string bytes) {
    return [bytes](const std::filesystem::path& file) { std::ofstream(file, std::ios::binary) << bytes; };
  };
  const Case table[] = {
      {"empty", text("")},
      {"not JSON", text("battery=false")},
      {"nested", text(nested)},
      {"too large", text(R"({"battery":false,"busy":false})" + std::string(8192, ' '))},
      {"repeated key", text(R"({"battery":false,"battery":false,"busy":false})")},
      {"byte-order mark", text("\xEF\xBB\xBF{\"battery\":false,\"busy\":false}")},
      {"other member", text(R"({"battery":false,"busy":false,"x":1})")},
      {"directory", [](const std::filesystem::path& file) { std::filesystem::create_directory(file); }},
      {"symlink", [](const std::filesystem::path& file) {
         std::ofstream(file.parent_path() / "real", std::ios::binary) << R"({"battery":false,"busy":false})";
         std::filesystem::create_symlink("real", file);
       }},
  };
  for (const Case& c : table) {
    TempDirectory dir;
    const auto file = dir.path() / kPauseRulesFileName;
    c.make(file);
    LoadedPauseRules loaded = load_pause_rules_from(dir.path());
    EXPECT_EQ(loaded.rules, PauseRules{}) << c.name;
    ASSERT_TRUE(loaded.problem.has_value()) << c.name;
    const std::string line = pause_rules_line(*loaded.problem);
    EXPECT_TRUE(line.starts_with("Kestrova schedule: Cannot read pause-rules.json: ")) << line;
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
    // A refusal by the system names the file.
    if (c.name == std::string("symlink")) {
      EXPECT_EQ(line, "Kestrova schedule: Cannot read pause-rules.json: " + file.string() +
                          ": Too many levels of symbolic links\n");
    }
    if (c.name == std::string("directory")) continue;  // nothing can be renamed over it
    ASSERT_TRUE(save_pause_rules_in(dir.path(), PauseRules{true, false}).ok()) << c.name;
    EXPECT_EQ(load_pause_rules_from(dir.path()).rules, (PauseRules{true, false})) << c.name;
    EXPECT_FALSE(std::filesystem::is_symlink(file)) << c.name;
  }
}

}  // namespace
}  // namespace kestrova

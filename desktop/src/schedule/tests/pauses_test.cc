/*
 * Checks when mining pauses and when it resumes. Desktop conditions, the user's switches and a
 * time go into a PauseMemory, which gives the pause text or nothing and keeps a pause going for
 * thirty seconds after its cause last held. Single moments are tested with a fresh memory each,
 * while runs of readings share one memory, so their order and times matter. Card temperatures are
 * first turned into a heat level, and plan_schedule then ranks the result after updates and the
 * timetable. The last tests cover the switches as JSON and as a file on disk.
 */
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "schedule/card_heat.h"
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

// A fixed moment that the tests add seconds to, so no result depends on the real clock.
const MonotonicTime kStart{1000s};

// Heat and sleep keep their defaults, which pause nothing.
DesktopConditions desk(Condition battery, Condition busy, Condition full_screen) {
  DesktopConditions out;
  out.battery = battery;
  out.busy = busy;
  out.full_screen = full_screen;
  return out;
}

TEST(PauseConditions, AnyOfHoldsThenClearThenPendingThenUnknown) {
  struct Case {
    std::initializer_list<Condition> parts;
    Condition expected;
  };
  // The place in the list does not matter, only the strongest value present: {C, U, H} holds
  // because of its last part. One clear part outranks a pending one, and an empty list is unknown.
  const Case table[] = {{{}, U},        {{U, U, U}, U}, {{U, C, U}, C},
                        {{C, C}, C},    {{U, H, C}, H}, {{C, U, H}, H},
                        {{U, P, U}, P}, {{P, U}, P},    {{P, C}, C},
                        {{U, P, C}, C}, {{P, H}, H},    {{P, P}, P}};
  for (const Case& c : table) EXPECT_EQ(any_of(c.parts), c.expected);
}

// The temperature is 90 whatever the level, so the expected text is the same wherever heat wins,
// and the level alone decides whether it does.
DesktopConditions hot_and_asleep(Condition battery, Heat heat, Condition sleep, Condition busy) {
  DesktopConditions out = desk(battery, busy, U);
  out.heat = {heat, 90};
  out.sleep = sleep;
  return out;
}

TEST(PauseConditions, PrecedenceSwitchesAndUnknownAtOneMoment) {
  const std::string hot = heat_pause_text(90);
  struct Case {
    DesktopConditions seen;
    PauseRules rules;
    std::optional<std::string> expected;
  };
  // A default PauseRules has every switch on, heat included, and a rule written with two values
  // leaves heat on.
  const PauseRules both;
  // Where several conditions hold, the first of battery, heat, sleep, busy and full screen gives
  // the text. The busy switch covers full screen as well: with it off, desk(C, H, H) pauses
  // nothing. A cause that is switched off is passed over and the next one is tried.
  const Case table[] = {
      {desk(U, U, U), both, std::nullopt},
      {desk(P, P, P), both, std::nullopt},
      {desk(C, C, C), both, std::nullopt},
      {desk(P, U, H), both, kFullScreenPauseText},
      {desk(H, H, H), both, kBatteryPauseText},
      {desk(C, H, H), both, kBusyPauseText},
      {desk(U, U, H), both, kFullScreenPauseText},
      {desk(H, H, H), {false, true}, kBusyPauseText},
      {desk(H, U, U), {true, false}, kBatteryPauseText},
      {desk(C, H, H), {true, false}, std::nullopt},
      {desk(H, C, C), {false, true}, std::nullopt},
      {desk(H, H, H), {false, false}, std::nullopt},
      // Heat and sleep: after the battery, before busy.
      {hot_and_asleep(H, Heat::kHot, H, H), both, kBatteryPauseText},
      {hot_and_asleep(C, Heat::kHot, H, H), both, hot},
      {hot_and_asleep(H, Heat::kHot, H, H), {false, true, true}, hot},
      {hot_and_asleep(C, Heat::kHot, H, H), {true, true, false}, kWokenPauseText},
      {hot_and_asleep(C, Heat::kCool, H, H), both, kWokenPauseText},
      {hot_and_asleep(C, Heat::kCool, C, H), both, kBusyPauseText},
      {hot_and_asleep(C, Heat::kHot, C, H), {true, false, true}, hot},
      // Sleep has no switch.
      {hot_and_asleep(H, Heat::kHot, H, H), {false, false, false}, kWokenPauseText},
      // Unknown or pending never pauses; a warm card alone does not start a pause.
      {hot_and_asleep(U, Heat::kUnknown, U, U), both, std::nullopt},
      {hot_and_asleep(P, Heat::kUnknown, P, P), both, std::nullopt},
      {hot_and_asleep(C, Heat::kWarm, C, C), both, std::nullopt},
      {hot_and_asleep(C, Heat::kHot, C, C), {true, true, false}, std::nullopt},
  };
  for (const Case& c : table) {
    // A new memory for each row. All rows use the same moment, so a pause remembered from one
    // would leak into the next.
    PauseMemory memory;
    EXPECT_EQ(memory.pause_text(c.seen, c.rules, kStart), c.expected)
        << int(c.seen.battery) << int(c.seen.heat.level) << int(c.seen.sleep) << int(c.seen.busy)
        << int(c.seen.full_screen) << c.rules.battery << c.rules.busy << c.rules.heat;
  }
}

// A reading some seconds after the start, and the text it must give.
struct Reading {
  int at;
  DesktopConditions seen;
  PauseRules rules;
  std::optional<std::string> expected;
};

// One memory through a run of readings.
template <std::size_t N>
void expect_readings(const Reading (&run)[N]) {
  PauseMemory memory;
  for (const Reading& r : run) {
    EXPECT_EQ(memory.pause_text(r.seen, r.rules, kStart + std::chrono::seconds(r.at)), r.expected)
        << "at " << r.at << " s";
  }
}

TEST(PauseConditions, ResumeOnlyAfterThirtySecondsClear) {
  const PauseRules both;
  // The thirty seconds count from the last reading at which the condition held, not from the first
  // clear one: battery held at 1, so mining resumes at 31. A new hold starts the count again, and
  // a different cause takes over the text: busy at 76 moves the end to 106. Switching a cause off
  // drops its pause at once and forgets it, so switching it on again brings nothing back.
  const Reading run[] = {
      {0, desk(C, C, C), both, std::nullopt},
      {1, desk(H, C, C), both, kBatteryPauseText},       // pauses at once
      {2, desk(C, C, C), both, kBatteryPauseText},       // cleared: still paused
      {30, desk(C, C, C), both, kBatteryPauseText},      // 29 s after it last held
      {31, desk(C, C, C), both, std::nullopt},           // 30 s: resumes
      {40, desk(C, C, H), both, kFullScreenPauseText},   // a video goes full screen
      {45, desk(C, C, C), both, kFullScreenPauseText},   // leaves it for a moment
      {46, desk(C, C, H), both, kFullScreenPauseText},   // and goes back: the delay starts again
      {75, desk(C, C, C), both, kFullScreenPauseText},
      {76, desk(C, H, C), both, kBusyPauseText},         // busy outranks the lingering full screen
      {77, desk(U, U, U), both, kBusyPauseText},         // a vanished service counts as not holding
      {105, desk(U, U, U), both, kBusyPauseText},
      {106, desk(U, U, U), both, std::nullopt},
      {110, desk(C, H, C), both, kBusyPauseText},
      {111, desk(C, H, C), {true, false}, std::nullopt},  // switched off: resumes at once
      {112, desk(C, C, C), both, std::nullopt},           // switched on after it cleared: nothing
      {120, desk(H, C, C), both, kBatteryPauseText},
      {121, desk(C, C, C), {false, true}, std::nullopt},
      {122, desk(C, C, C), both, std::nullopt},           // off forgot the battery reading
  };
  expect_readings(run);
}

// A service that flickers between holding and unknown every second starts
// and stops nothing after the first pause.
TEST(PauseConditions, FlickeringServicePausesOnceAndStaysPaused) {
  PauseMemory memory;
  int changes = 0;
  std::optional<std::string> last;
  for (int second = 0; second < 120; ++second) {
    // Holds at odd seconds only. Second 0 is unknown and pauses nothing, second 1 pauses, and from
    // then on no gap between holds exceeds two seconds, far below the thirty needed to resume. The
    // one change counted is from no text to the busy text.
    DesktopConditions seen = desk(U, second % 2 ? H : U, U);
    auto text = memory.pause_text(seen, PauseRules{}, kStart + std::chrono::seconds(second));
    if (text != last) ++changes;
    last = text;
  }
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(last, kBusyPauseText);
}

TEST(CardHeat, LimitFromTheSlowdownThresholdAndTheWorstCard) {
  struct Limit {
    std::optional<unsigned> slowdown;
    unsigned limit;
  };
  // The limit is five degrees below the card's slowdown threshold, so 90 gives 85. A threshold
  // counts only from 16 to 150; one outside that range, or none, gives the fixed limit of 83.
  for (const Limit& c : {Limit{std::nullopt, 83}, {90, 85}, {100, 95}, {150, 145}, {0, 83},
                         {151, 83}, {4000000000u, 83}, {15, 83}, {16, 11}}) {
    EXPECT_EQ(heat_limit(c.slowdown), c.limit) << c.slowdown.value_or(-1);
  }
  using Cards = std::vector<CardTemperature>;
  struct Case {
    const char* name;
    Cards cards;
    HeatReading expected;
  };
  // Hot starts at the limit, warm covers the nine degrees below it, and cool begins ten below.
  // Cards are compared by level before temperature: 88 with a threshold of 110 is 17 below its
  // limit of 105 and cool, while 75 is 8 below 83 and warm, so 75 is reported. Readings of 0 or
  // above 150 are treated as no reading.
  const Case table[] = {
      {"no card", {}, {}},
      {"a failed reading", {{}}, {}},
      {"0 is no reading", {{0u, 90u}}, {}},
      {"above 150 is no reading", {{151u, 90u}, {4000000000u, {}}}, {}},
      {"at the fixed limit", {{83u, {}}}, {Heat::kHot, 83}},
      {"1 below", {{82u, {}}}, {Heat::kWarm, 82}},
      {"9 below", {{74u, {}}}, {Heat::kWarm, 74}},
      {"10 below", {{73u, {}}}, {Heat::kCool, 73}},
      {"own threshold", {{89u, 95u}}, {Heat::kWarm, 89}},
      {"at its own limit", {{90u, 95u}}, {Heat::kHot, 90}},
      {"150 counts", {{150u, {}}}, {Heat::kHot, 150}},
      {"an unknown card beside a hot one", {{}, {85u, {}}}, {Heat::kHot, 85}},
      {"the worst card, not the hottest", {{88u, 110u}, {75u, {}}}, {Heat::kWarm, 75}},
      {"the hotter of two hot ones", {{84u, {}}, {91u, 90u}}, {Heat::kHot, 91}},
      {"cool cards", {{40u, {}}, {60u, 95u}}, {Heat::kCool, 60}},
  };
  for (const Case& c : table) EXPECT_EQ(heat_reading(c.cards), c.expected) << c.name;
  EXPECT_EQ(heat_pause_text(86),
            "Paused: the graphics card is too hot (86 \u00B0C). Resumes when it has cooled down.");
}


// One memory through a card that heats up and cools down, and a PC that
// sleeps, each reading some seconds after the start.
TEST(PauseConditions, HeatPausesAtTheLimitAndResumesThirtySecondsAfterTenBelow) {
  auto heat = [](unsigned celsius) {
    DesktopConditions out;
    // With a limit of 90, the warm range is 81 to 89, and 80 is the first cool reading.
    CardTemperature card{celsius, 95u};  // limit 90
    out.heat = heat_reading(std::span(&card, 1));
    return out;
  };
  auto sleep = [](Condition c) {
    DesktopConditions out;
    out.sleep = c;
    return out;
  };
  const PauseRules all;
  const PauseRules no_heat{true, true, false};
  // A warm card does not start a pause but prolongs one: it last reads warm at 65, so the pause
  // ends at 95. The text keeps the temperature of the last hot reading, 93, while the card cools.
  // An unknown reading does not prolong the pause, so the hot reading at 105 runs out at 135. The
  // sleep readings use the rules without heat, which shows that the heat switch has no say over
  // sleep.
  const Reading run[] = {
      {0, heat(89), all, std::nullopt},                   // warm, never paused: runs
      {5, heat(90), all, heat_pause_text(90)},            // at the limit
      {10, heat(93), all, heat_pause_text(93)},
      {15, heat(81), all, heat_pause_text(93)},           // 9 below: the pause lasts
      {40, heat(81), all, heat_pause_text(93)},
      {65, heat(81), all, heat_pause_text(93)},
      {70, heat(80), all, heat_pause_text(93)},           // 10 below: the delay runs
      {90, heat(75), all, heat_pause_text(93)},
      {94, heat(80), all, heat_pause_text(93)},
      {95, heat(80), all, std::nullopt},                  // 30 s after the last warm reading
      {100, heat(89), all, std::nullopt},                 // warm again: runs on
      {105, heat(91), all, heat_pause_text(91)},
      {110, DesktopConditions{}, all, heat_pause_text(91)},  // unknown: the delay runs
      {134, DesktopConditions{}, all, heat_pause_text(91)},
      {135, DesktopConditions{}, all, std::nullopt},
      {140, heat(85), all, std::nullopt},                 // unknown then warm: runs
      {150, heat(120), no_heat, std::nullopt},            // switched off
      {155, heat(120), all, heat_pause_text(120)},
      {156, heat(120), no_heat, std::nullopt},
      // Sleep: holds through PrepareForSleep(true), however often it comes.
      {200, sleep(H), no_heat, kWokenPauseText},
      {230, sleep(H), no_heat, kWokenPauseText},
      {231, sleep(C), no_heat, kWokenPauseText},          // woken up
      {259, sleep(C), no_heat, kWokenPauseText},
      {260, sleep(C), no_heat, std::nullopt},
      {300, sleep(H), no_heat, kWokenPauseText},
      {301, sleep(U), no_heat, kWokenPauseText},          // the login manager left
      {330, sleep(U), no_heat, std::nullopt},
  };
  expect_readings(run);
}

// A world set by hand: the time moves only when a test adds to it, and after_step is ignored
// because these tests look at the planned move alone.
struct FakeWorld : SchedulerWorld {
  int minutes = 12 * 60;
  DesktopConditions seen;
  MonotonicTime now = kStart;
  int local_minutes_now() override { return minutes; }
  IdleReading idle() override { return IdleReading::none(); }
  DesktopConditions desktop() override { return seen; }
  MonotonicTime monotonic_now() override { return now; }
  void after_step(bool, bool) override {}
};

TEST(PlanSchedule, DesktopPausesComeAfterUpdateAndScheduleAndStopTheWorker) {
  struct Case {
    const char* name;
    Schedule schedule;
    bool update;
    std::optional<std::string> expected;
  };
  // The fake clock says noon, minute 720, which lies outside the window from minute 60 to 120, so
  // the text names its start, 01:00.
  const Case table[] = {
      {"always", Schedule{}, false, kBatteryPauseText},
      {"outside the window", Schedule{ScheduleMode::kOnly, 60, 120, 5}, false, "Paused until 01:00."},
      {"update", Schedule{}, true, "Paused: update Kestrova to keep mining."},
  };
  for (const Case& c : table) {
    FakeWorld world;
    // Every desktop condition holds in each row, so the battery text can appear only if neither
    // the update nor the timetable has given a text first.
    world.seen = desk(H, H, H);
    std::optional<std::string> text;
    PauseRules rules;
    PauseMemory memory;
    // The state works on the caller's variables: plan_schedule writes the text that is checked
    // below, and the memory carries over from one call to the next. They must outlive the state.
    SchedulerState state{true, c.schedule, c.update, text, rules, memory};
    EXPECT_EQ(plan_schedule(state, world, true), WorkerMove::kStop) << c.name;
    EXPECT_EQ(text, c.expected) << c.name;
  }

  // With both switches off the desktop pauses nothing; with them on, a
  // cleared condition starts the worker only 30 s later.
  FakeWorld world;
  // The battery holds, yet with every switch off the worker is started and no text is set.
  world.seen = desk(H, U, U);
  Schedule always;
  std::optional<std::string> text;
  PauseRules off{.battery = false, .busy = false, .heat = false};
  PauseMemory off_memory;
  SchedulerState bare{true, always, false, text, off, off_memory};
  EXPECT_EQ(plan_schedule(bare, world, false), WorkerMove::kStart);
  EXPECT_EQ(text, std::nullopt);
  PauseRules rules;
  PauseMemory memory;
  SchedulerState state{true, always, false, text, rules, memory};
  // The same pause asks for a stop when the last argument is true and for no move when it is
  // false, as there is then nothing to stop.
  EXPECT_EQ(plan_schedule(state, world, true), WorkerMove::kStop);
  world.seen = desk(C, U, U);
  // The battery last held at the call above, so 29 seconds later the pause still stands, and one
  // more second reaches the thirty that end it.
  world.now += 29s;
  EXPECT_EQ(plan_schedule(state, world, false), WorkerMove::kNone);
  EXPECT_EQ(text, kBatteryPauseText);
  world.now += 1s;
  EXPECT_EQ(plan_schedule(state, world, false), WorkerMove::kStart);
  EXPECT_EQ(text, std::nullopt);
}

TEST(PauseRules, ArgumentMustBeTheBooleansWithHeatOnWhenAbsent) {
  struct Good {
    const char* text;
    PauseRules rules;
  };
  // The order of the members does not matter, and "heat" may be left out, which means on.
  const Good goods[] = {
      {R"({"battery":true,"busy":false})", {true, false, true}},
      {R"({"busy":true,"battery":false})", {false, true, true}},
      {R"({"heat":false,"busy":true,"battery":true})", {true, true, false}},
      {R"({"battery":false,"busy":false,"heat":true})", {false, false, true}},
  };
  for (const Good& good : goods) {
    auto rules = pause_rules_from_json(Json::parse(good.text));
    ASSERT_TRUE(rules.ok()) << good.text;
    EXPECT_EQ(*rules, good.rules) << good.text;
    // Writing the rules back includes "heat" even if the input had none, so it is added before the
    // comparison.
    Json expected = Json::parse(good.text);
    expected["heat"] = good.rules.heat;
    EXPECT_EQ(pause_rules_to_json(*rules), expected);
  }
  // Both "battery" and "busy" are required, each value must be a real boolean, and no other member
  // is accepted. A null "heat" is refused too: only leaving it out gives the default.
  for (const char* bad :
       {R"({"battery":true})", R"({"battery":true,"busy":1})", R"({"battery":"true","busy":true})",
        R"({"battery":true,"busy":true,"more":true})", R"([true,true])", "null", "true",
        R"({"battery":null,"busy":true})", R"({"battery":true,"busy":{"busy":true}})",
        R"({"battery":true,"heat":true})", R"({"battery":true,"busy":true,"heat":0})",
        R"({"battery":true,"busy":true,"heat":null})", R"({"heat":true})",
        R"({"battery":true,"busy":true,"heat":true,"more":true})"}) {
    auto rules = pause_rules_from_json(Json::parse(bad));
    ASSERT_FALSE(rules.ok()) << bad;
    EXPECT_EQ(rules.error().message(), "Invalid pause rules") << bad;
  }
}

TEST(PauseRules, SavedOwnerOnlyExactlyAndReadBack) {
  TempDirectory dir;
  // This mask alone would let a new file be readable by everyone, so the 0600 checked below must
  // come from the save itself.
  ScopedUmask umask_for_test(022);
  const auto app = dir.path() / "app";
  // The directory does not exist yet. A missing file gives the defaults and is not a problem to
  // report; the first save creates the directory.
  EXPECT_EQ(load_pause_rules_from(app).rules, PauseRules{});
  EXPECT_FALSE(load_pause_rules_from(app).problem.has_value());
  ASSERT_TRUE(save_pause_rules_in(app, PauseRules{false, true, false}).ok());
  // The bytes are compared exactly: fixed member order, no spaces and no newline at the end.
  EXPECT_EQ(testing::file_text(app / kPauseRulesFileName),
            R"({"battery":false,"busy":true,"heat":false})");
  struct stat info {};
  ASSERT_EQ(::stat((app / kPauseRulesFileName).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  LoadedPauseRules loaded = load_pause_rules_from(app);
  EXPECT_EQ(loaded.rules, (PauseRules{false, true, false}));
  EXPECT_FALSE(loaded.problem.has_value());
  // A file of the older form, without "heat", is read with it on.
  std::ofstream(app / kPauseRulesFileName, std::ios::binary) << R"({"busy":false,"battery":true})";
  loaded = load_pause_rules_from(app);
  EXPECT_EQ(loaded.rules, (PauseRules{true, false, true}));
  EXPECT_FALSE(loaded.problem.has_value());
  // Counts the entries of the directory: after a save the rules file must be the only one.
  EXPECT_EQ(std::vector<std::filesystem::path>(std::filesystem::directory_iterator(app), {}).size(),
            1u) << "a temporary file was left behind";
}

TEST(PauseRules, UnusableFileGivesBothOnWithOneReportAndIsReplacedAtTheNextSave) {
  // Brackets that match, 600 levels deep.
  const std::string nested = std::string(600, '[') + std::string(600, ']');
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path&)> make;
  };
  auto text = [](std::string bytes) {
    // The text is captured by value, because the returned function runs long after the argument is
    // gone.
    return [bytes](const std::filesystem::path& file) { std::ofstream(file, std::ios::binary) << bytes; };
  };
  // Many of these files ask for switches to be off, so if one were accepted the loaded rules would
  // differ from the defaults. The repeated key has the same value both times and is refused all
  // the same, and the oversized file is valid JSON followed by 8192 spaces.
  const Case table[] = {
      {"empty", text("")},
      {"not JSON", text("battery=false")},
      {"nested", text(nested)},
      {"too large", text(R"({"battery":false,"busy":false})" + std::string(8192, ' '))},
      {"repeated key", text(R"({"battery":false,"battery":false,"busy":false})")},
      {"byte-order mark", text("\xEF\xBB\xBF{\"battery\":false,\"busy\":false}")},
      {"other member", text(R"({"battery":false,"busy":false,"x":1})")},
      {"heat not a boolean", text(R"({"battery":false,"busy":false,"heat":"off"})")},
      {"busy missing", text(R"({"battery":false,"heat":false})")},
      {"directory", [](const std::filesystem::path& file) { std::filesystem::create_directory(file); }},
      {"symlink", [](const std::filesystem::path& file) {
         // The target holds valid rules, so it is the link itself that is refused and not what it
         // leads to.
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
    // One report is one line, ending in its only newline, whatever the file contained.
    EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
    // A refusal by the system names the file.
    if (c.name == std::string("symlink")) {
      // This is the system's message for ELOOP, which Linux gives when a link is opened with
      // following turned off.
      EXPECT_EQ(line, "Kestrova schedule: Cannot read pause-rules.json: " + file.string() +
                          ": Too many levels of symbolic links\n");
    }
    if (c.name == std::string("directory")) continue;  // nothing can be renamed over it
    // An unusable file does not block the next save, which puts the new rules in its place; heat,
    // not given here, is on.
    ASSERT_TRUE(save_pause_rules_in(dir.path(), PauseRules{true, false}).ok()) << c.name;
    EXPECT_EQ(load_pause_rules_from(dir.path()).rules, (PauseRules{true, false})) << c.name;
    // The save replaced the link with a regular file. Had it written through the link, the link
    // would still be there.
    EXPECT_FALSE(std::filesystem::is_symlink(file)) << c.name;
  }
}

}  // namespace
}  // namespace kestrova

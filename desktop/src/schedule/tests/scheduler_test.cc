#include "schedule/scheduler.h"

#include <cstdlib>
#include <deque>

#include <gtest/gtest.h>

#include "schedule/scheduler_world.h"
#include "tests/support/temp_env.h"

namespace kestrova {
namespace {

constexpr const char* kUpdate = "Paused: update Kestrova to keep mining.";
constexpr const char* kLockText = "Paused while you're using the PC. Resumes when the screen locks.";
constexpr const char* kCannotTell =
    "Paused: this desktop can't tell when you're away. Pick another option.";

int hm(int h, int m) { return h * 60 + m; }

struct FakeWorld : SchedulerWorld {
  int now = 0;
  IdleReading reading;
  int clock_reads = 0;
  int local_minutes_now() override {
    ++clock_reads;
    return now;
  }
  IdleReading idle() override { return reading; }
  // The desktop tells nothing here (its pauses are pauses_test's).
  DesktopConditions desktop() override { return {}; }
  MonotonicTime monotonic_now() override { return MonotonicTime{}; }
  void after_step(bool, bool) override {}
};

// One step's inputs, with the worker following the moves the step asks for.
struct Step {
  Schedule schedule;
  bool update_required = false;
  std::optional<std::string> pause_text;
  bool session = true;
  bool running = false;
  FakeWorld world;
  PauseRules pause_rules;
  PauseMemory pause_memory;

  WorkerMove run() {
    SchedulerState state{session, schedule, update_required, pause_text, pause_rules, pause_memory};
    WorkerMove move = plan_schedule(state, world, running);
    if (move == WorkerMove::kStart) running = true;
    if (move == WorkerMove::kStop) running = false;
    return move;
  }
};

TEST(InWindow, PlainAndAcrossMidnight) {
  struct Case {
    int from, to, minute;
    bool inside;
  };
  const Case cases[] = {
      {540, 1020, 540, true},   {540, 1020, 1019, true},  {540, 1020, 1020, false}, {540, 1020, 539, false},
      {1320, 480, 1320, true},  {1320, 480, 1439, true},  {1320, 480, 0, true},     {1320, 480, 479, true},
      {1320, 480, 480, false},  {1320, 480, 1319, false}, {0, 1439, 0, true},       {0, 1439, 1439, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(in_window(c.from, c.to, c.minute), c.inside) << c.from << "-" << c.to << " at " << c.minute;
  }
}

TEST(FormatHhmm, ZeroPadded) {
  EXPECT_EQ(format_hhmm(0), "00:00");
  EXPECT_EQ(format_hhmm(120), "02:00");
  EXPECT_EQ(format_hhmm(545), "09:05");
  EXPECT_EQ(format_hhmm(1439), "23:59");
}

TEST(PlanSchedule, TimeWindowsAtTheirEdges) {
  struct Case {
    ScheduleMode mode;
    std::uint16_t from, to;
    int now;
    const char* pause;  // nullptr: mining runs
  };
  const Case cases[] = {
      {ScheduleMode::kOnly, 1320, 480, hm(21, 59), "Paused until 22:00."},
      {ScheduleMode::kOnly, 1320, 480, hm(22, 0), nullptr},
      {ScheduleMode::kOnly, 1320, 480, hm(0, 0), nullptr},
      {ScheduleMode::kOnly, 1320, 480, hm(7, 59), nullptr},
      {ScheduleMode::kOnly, 1320, 480, hm(8, 0), "Paused until 22:00."},
      {ScheduleMode::kOnly, 60, 120, hm(3, 0), "Paused until 01:00."},
      {ScheduleMode::kPause, 540, 1020, hm(12, 0), "Paused until 17:00."},
      {ScheduleMode::kPause, 540, 1020, hm(9, 0), "Paused until 17:00."},
      {ScheduleMode::kPause, 540, 1020, hm(17, 0), nullptr},
      {ScheduleMode::kPause, 540, 1020, hm(8, 59), nullptr},
      {ScheduleMode::kPause, 60, 120, hm(1, 30), "Paused until 02:00."},
      {ScheduleMode::kPause, 1320, 480, hm(23, 0), "Paused until 08:00."},
      {ScheduleMode::kAlways, 1320, 480, hm(12, 0), nullptr},
      {ScheduleMode::kAlways, 60, 120, hm(1, 30), nullptr},
  };
  for (const auto& c : cases) {
    Step step;
    step.schedule = Schedule{c.mode, c.from, c.to, 5};
    step.world.now = c.now;
    WorkerMove move = step.run();
    SCOPED_TRACE(std::string(schedule_mode_name(c.mode)) + " at " + format_hhmm(c.now));
    if (c.pause) {
      EXPECT_EQ(step.pause_text, std::optional<std::string>(c.pause));
      EXPECT_EQ(move, WorkerMove::kNone);
    } else {
      EXPECT_FALSE(step.pause_text.has_value());
      EXPECT_EQ(move, WorkerMove::kStart);  // nothing was running
    }
  }
}

TEST(PlanSchedule, IdleModeByIdleState) {
  struct Case {
    IdleReading idle;
    const char* pause;
  };
  const Case cases[] = {
      {IdleReading::input(0), "Paused while you're using the PC. Resumes after 5 min away."},
      {IdleReading::input(299), "Paused while you're using the PC. Resumes after 5 min away."},
      {IdleReading::input(300), nullptr},
      {IdleReading::input(86400), nullptr},
      {IdleReading::locked(), nullptr},
      {IdleReading::unlocked(), kLockText},
      {IdleReading::none(), kCannotTell},
  };
  for (const auto& c : cases) {
    Step step;
    step.schedule = Schedule{ScheduleMode::kIdle, 1320, 480, 5};
    step.world.now = hm(12, 0);
    step.world.reading = c.idle;
    WorkerMove move = step.run();
    if (c.pause) {
      EXPECT_EQ(step.pause_text, std::optional<std::string>(c.pause));
    } else {
      EXPECT_FALSE(step.pause_text.has_value());
    }
    EXPECT_EQ(move, c.pause ? WorkerMove::kNone : WorkerMove::kStart);
  }

  Step longer;
  longer.schedule = Schedule{ScheduleMode::kIdle, 1320, 480, 240};
  longer.world.reading = IdleReading::input(240 * 60 - 1);
  longer.run();
  EXPECT_EQ(longer.pause_text,
            std::optional<std::string>(
                "Paused while you're using the PC. Resumes after 240 min away."));
}

TEST(PlanSchedule, RequiredUpdatePausesEveryMode) {
  for (ScheduleMode mode :
       {ScheduleMode::kAlways, ScheduleMode::kOnly, ScheduleMode::kPause, ScheduleMode::kIdle}) {
    Step step;
    step.schedule = Schedule{mode, 540, 1020, 5};
    step.world.now = hm(12, 0);
    step.world.reading = IdleReading::locked();
    step.update_required = true;
    step.running = true;
    EXPECT_EQ(step.run(), WorkerMove::kStop);
    EXPECT_EQ(step.pause_text, std::optional<std::string>(kUpdate));
  }
}

TEST(PlanSchedule, MoveTable) {
  struct Case {
    bool paused, running;
    WorkerMove want;
  };
  const Case cases[] = {
      {true, true, WorkerMove::kStop},
      {true, false, WorkerMove::kNone},
      {false, true, WorkerMove::kNone},
      {false, false, WorkerMove::kStart},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.paused ? "paused" : "runs") +
                 (c.running ? ", running" : ", not running"));
    Step step;
    step.schedule = Schedule{c.paused ? ScheduleMode::kOnly : ScheduleMode::kAlways, 60, 120, 5};
    step.world.now = hm(12, 0);
    step.running = c.running;
    EXPECT_EQ(step.run(), c.want);
  }
}

TEST(PlanSchedule, WithoutSessionNothingIsTouched) {
  Step step;
  step.session = false;
  step.pause_text = "Paused until 22:00.";
  step.running = true;  // an orphaned worker
  step.update_required = true;
  EXPECT_EQ(step.run(), WorkerMove::kNone);
  EXPECT_EQ(step.world.clock_reads, 0);
  EXPECT_EQ(step.pause_text, std::optional<std::string>("Paused until 22:00."));
}

// A day in "idle" mode, tick by tick, with the tick's push decision.
TEST(PlanSchedule, IdleSequenceWithPushDecisions) {
  Step step;
  step.schedule = Schedule{ScheduleMode::kIdle, 1320, 480, 5};
  struct Tick {
    IdleReading idle;
    bool want_changed;
    bool want_push;
  };
  const Tick ticks[] = {
      {IdleReading::none(), false, true},         // pause text appears
      {IdleReading::none(), false, false},        // nothing new
      {IdleReading::input(299), false, true},     // other text
      {IdleReading::input(300), true, true},      // starts
      {IdleReading::input(301), false, false},    // keeps running
      {IdleReading::input(1), true, true},        // user is back: stopped
      {IdleReading::unlocked(), false, true},     // only the lock is known now
      {IdleReading::locked(), true, true},        // locked: starts
  };
  for (const auto& t : ticks) {
    step.world.reading = t.idle;
    auto before = step.pause_text;
    const bool changed = step.run() != WorkerMove::kNone;
    EXPECT_EQ(changed, t.want_changed);
    EXPECT_EQ(should_push(changed, before, step.pause_text), t.want_push);
  }
}

TEST(ShouldPush, ChangedOrDifferentText) {
  const std::optional<std::string> none;
  const std::optional<std::string> a = "Paused until 22:00.";
  const std::optional<std::string> b = "Paused until 08:00.";
  EXPECT_FALSE(should_push(false, none, none));
  EXPECT_FALSE(should_push(false, a, a));
  EXPECT_TRUE(should_push(true, none, none));
  EXPECT_TRUE(should_push(false, none, a));
  EXPECT_TRUE(should_push(false, a, none));
  EXPECT_TRUE(should_push(false, a, b));
}

TEST(LocalTime, FollowsTheZoneOffsetAtEachInstant) {
  testing::ScopedEnv env;
  // Central European rules written out, so no zone files are needed.
  env.set("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
  // 2026-03-29 00:59:00 UTC is 01:59 CET; a minute later the clocks jump to 03:00 CEST.
  EXPECT_EQ(local_minutes_at(1774745940), hm(1, 59));
  EXPECT_EQ(local_minutes_at(1774746000), hm(3, 0));
  // 2026-10-25 00:59:59 UTC is 02:59 CEST; a second later it is 02:00 CET again.
  EXPECT_EQ(local_minutes_at(1792889999), hm(2, 59));
  EXPECT_EQ(local_minutes_at(1792890000), hm(2, 0));
  // Seconds are dropped.
  EXPECT_EQ(local_minutes_at(1774745999), hm(1, 59));

  // A changed zone is picked up on the next call.
  env.set("TZ", "UTC0");
  EXPECT_EQ(local_minutes_at(1774746000), hm(1, 0));
  env.set("TZ", "XYZ-5:30");
  EXPECT_EQ(local_minutes_at(0), hm(5, 30));

  int now = local_minutes_now();
  EXPECT_GE(now, 0);
  EXPECT_LE(now, 1439);
}

TEST(LocalTime, RealWorldReadsTheSharedIdleWord) {
  struct NoDesktop : DesktopConditionSource {
    DesktopConditions conditions() const override { return {}; }
  } desktop;
  IdleState idle;
  RealSchedulerWorld world(idle, desktop);
  EXPECT_EQ(world.idle(), IdleReading::none());
  idle.store(IdleReading::input(42));
  EXPECT_EQ(world.idle(), IdleReading::input(42));
}

}  // namespace
}  // namespace kestrova

#include "schedule/scheduler.h"

#include <cstdio>

namespace kestrova {
namespace {

std::string paused_until(int minutes) { return "Paused until " + format_hhmm(minutes) + "."; }

}  // namespace

bool in_window(std::uint16_t from, std::uint16_t to, int now) {
  if (from < to) return from <= now && now < to;
  return now >= from || now < to;
}

std::string format_hhmm(int minutes_of_day) {
  char text[8];
  std::snprintf(text, sizeof text, "%02d:%02d", (minutes_of_day / 60) % 100, minutes_of_day % 60);
  return text;
}

std::optional<std::string> choose_pause_text(const Schedule& schedule, int now_minutes,
                                             IdleReading idle, bool update_is_required) {
  if (update_is_required) return std::string("Paused: update Kestrova to keep mining.");
  switch (schedule.mode) {
    case ScheduleMode::kAlways:
      return std::nullopt;
    case ScheduleMode::kOnly:
      if (in_window(schedule.from, schedule.to, now_minutes)) return std::nullopt;
      return paused_until(schedule.from);
    case ScheduleMode::kPause:
      if (in_window(schedule.from, schedule.to, now_minutes)) return paused_until(schedule.to);
      return std::nullopt;
    case ScheduleMode::kIdle:
      switch (idle.kind) {
        case IdleKind::kInput:
          if (idle.seconds >= std::uint64_t{schedule.idle_minutes} * 60) return std::nullopt;
          return "Paused while you're using the PC. Resumes after " +
                 std::to_string(schedule.idle_minutes) + " min away.";
        case IdleKind::kLocked:
          return std::nullopt;
        case IdleKind::kUnlocked:
          return std::string("Paused while you're using the PC. Resumes when the screen locks.");
        case IdleKind::kNone:
          return std::string(
              "Paused: this desktop can't tell when you're away. Pick another option.");
      }
  }
  return std::nullopt;
}

WorkerMove plan_schedule(SchedulerState& state, SchedulerWorld& world, bool worker_running) {
  if (!state.session) return WorkerMove::kNone;
  const int now = world.local_minutes_now();
  std::optional<std::string> pause =
      choose_pause_text(state.schedule, now, world.idle(), state.update_required);
  // Asked at every step, so the resume delay sees each reading.
  auto desktop_pause =
      state.pause_memory.pause_text(world.desktop(), state.pause_rules, world.monotonic_now());
  if (!pause) pause = std::move(desktop_pause);
  const bool paused = pause.has_value();
  state.pause_text = std::move(pause);
  if (paused && worker_running) return WorkerMove::kStop;
  if (!paused && !worker_running) return WorkerMove::kStart;
  return WorkerMove::kNone;
}

bool should_push(bool changed, const std::optional<std::string>& before,
                 const std::optional<std::string>& after) {
  return changed || before != after;
}

}  // namespace kestrova

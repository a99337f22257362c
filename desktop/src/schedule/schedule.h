// The user's schedule: when the PC may mine.
//
// A Schedule is read from JSON (the page's argument or the file), validated,
// kept in the shell state and written to "schedule.json" in the application
// data directory. Reading and validating are pure; only save/load touch disk.
// A schedule that breaks any rule is refused whole.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/json.h"
#include "schedule/idle_state.h"

namespace kestrova {

enum class ScheduleMode : std::uint8_t { kAlways = 0, kOnly = 1, kPause = 2, kIdle = 3 };

// The mode's name in the file and on the page.
std::string_view schedule_mode_name(ScheduleMode mode);
std::optional<ScheduleMode> schedule_mode_from_name(std::string_view name);

// Field order is the file's key order.
struct Schedule {
  ScheduleMode mode = ScheduleMode::kAlways;
  std::uint16_t from = 1320;  // minutes after local midnight
  std::uint16_t to = 480;     // end of the window, not included
  std::uint16_t idle_minutes = 5;

  bool operator==(const Schedule&) const = default;
};

inline constexpr const char* kScheduleFileName = "schedule.json";

// Reads either JSON form without validating:
// - an object with any of "mode", "from", "to", "idle_minutes" (missing keys
//   take the defaults, other keys are ignored);
// - an array of at most four elements in that order (missing trailing ones
//   take the defaults).
// "mode" must be one of the four names as a string; the numbers must be plain
// unsigned integers from 0 to 65535 (no fraction, exponent or sign; "-0" is
// refused). Integers built in code must therefore be positive or unsigned
// (Json(0u), not Json(0): a signed zero is how the parser marks "-0").
Result<Schedule> read_schedule_json(const Json& value);

// The rules, checked in this order; the first that fails is the error: both
// times fall within one day, the two times differ, the idle minutes lie
// within their allowed range.
Status validate_schedule(const Schedule& schedule);

// read_schedule_json then validate_schedule: the whole check for setSchedule.
Result<Schedule> schedule_from_argument(const Json& value);

// The file's text parsed strictly (a repeated key, anything but white space
// around the value or invalid UTF-8 is an error), read and validated.
Result<Schedule> schedule_from_file_text(std::string_view text);

// The file's exact bytes: compact, keys "mode","from","to","idle_minutes" in
// that order, no line break at the end.
std::string schedule_file_text(const Schedule& schedule);

// The "schedule" member of the state object (keys sorted:
// "from","idle_minutes","mode","to").
Json schedule_to_json(const Schedule& schedule);

// Writes `schedule` to `dir`/"schedule.json", creating `dir` and its parents
// (0777 before the umask). The file is replaced atomically (temporary file in
// the same directory, flushed, renamed over), so a crash or a full disk never
// leaves a half-written or empty schedule behind.
Status save_schedule_in(const std::filesystem::path& dir, const Schedule& schedule);

// `dir`/"schedule.json" when it is readable and valid, else the default.
// Never prints, repairs or rewrites anything.
Schedule load_schedule_from(const std::filesystem::path& dir);

// The page's view of the schedule and of mining, e.g.
// {"idle":"lock","paused":"Paused until 22:00.","running":false,
//  "schedule":{"from":1320,"idle_minutes":5,"mode":"only","to":480},"session":true}
// "paused" is null when `pause_text` is absent.
Json schedule_state(const Schedule& schedule, bool session, bool running,
                    const std::optional<std::string>& pause_text, IdleReading idle);

}  // namespace kestrova

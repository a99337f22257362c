#include "schedule/schedule.h"

#include <array>

#include "platform/atomic_file.h"
#include "platform/data_dir.h"
#include "platform/fd_io.h"

namespace kestrova {
namespace {

constexpr std::array<std::string_view, 4> kModeNames = {"always", "only", "pause", "idle"};
// A schedule file is a few dozen bytes; anything far larger is not ours.
constexpr std::size_t kMaxFileBytes = 64 * 1024;

Result<ScheduleMode> read_mode(const Json& value) {
  if (value.is_string()) {
    if (auto mode = schedule_mode_from_name(value.get_ref<const std::string&>())) return *mode;
  }
  return Error("mode must be one of always, only, pause, idle");
}

// Plain unsigned integers only. The parser stores "-0" as a signed zero and
// every other non-negative integer as unsigned, so a signed zero is refused.
Result<std::uint16_t> read_number(const Json& value, const char* name) {
  std::optional<std::uint64_t> n;
  if (value.is_number_unsigned()) {
    n = value.get<std::uint64_t>();
  } else if (value.is_number_integer() && value.get<std::int64_t>() > 0) {
    n = static_cast<std::uint64_t>(value.get<std::int64_t>());
  }
  if (!n || *n > 65535) {
    return Error(std::string(name) + " must be a whole number from 0 to 65535");
  }
  return static_cast<std::uint16_t>(*n);
}

Status read_field(std::size_t index, const Json& value, Schedule& out) {
  switch (index) {
    case 0: {
      auto mode = read_mode(value);
      if (!mode) return mode.error();
      out.mode = *mode;
      return Status::Ok();
    }
    case 1:
    case 2:
    case 3: {
      static constexpr const char* kNames[] = {"from", "to", "idle_minutes"};
      auto n = read_number(value, kNames[index - 1]);
      if (!n) return n.error();
      (index == 1 ? out.from : index == 2 ? out.to : out.idle_minutes) = *n;
      return Status::Ok();
    }
    default:
      return Error("schedule array has more than four elements");
  }
}

}  // namespace

std::string_view schedule_mode_name(ScheduleMode mode) {
  return kModeNames[static_cast<std::size_t>(mode)];
}

std::optional<ScheduleMode> schedule_mode_from_name(std::string_view name) {
  for (std::size_t i = 0; i < kModeNames.size(); ++i) {
    if (kModeNames[i] == name) return static_cast<ScheduleMode>(i);
  }
  return std::nullopt;
}

Result<Schedule> read_schedule_json(const Json& value) {
  Schedule out;
  if (value.is_object()) {
    static constexpr const char* kKeys[] = {"mode", "from", "to", "idle_minutes"};
    for (std::size_t i = 0; i < 4; ++i) {
      auto it = value.find(kKeys[i]);
      if (it == value.end()) continue;
      if (auto st = read_field(i, *it, out); !st) return st.error();
    }
    return out;
  }
  if (value.is_array()) {
    if (value.size() > 4) return Error("schedule array has more than four elements");
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (auto st = read_field(i, value[i], out); !st) return st.error();
    }
    return out;
  }
  return Error("schedule must be an object or an array");
}

Status validate_schedule(const Schedule& s) {
  if (s.from > 1439 || s.to > 1439) return Error("from and to must be 1439 or less");
  if (s.from == s.to) return Error("from and to must differ");
  if (s.idle_minutes < 1 || s.idle_minutes > 240) return Error("idle_minutes must be from 1 to 240");
  return Status::Ok();
}

Result<Schedule> schedule_from_argument(const Json& value) {
  auto schedule = read_schedule_json(value);
  if (!schedule) return schedule.error().wrap("Invalid schedule");
  if (auto st = validate_schedule(*schedule); !st) return st.error().wrap("Invalid schedule");
  return schedule;
}

Result<Schedule> schedule_from_file_text(std::string_view text) {
  // The JSON reader stops at a NUL byte and skips a leading byte-order mark;
  // neither belongs in a JSON text, so such a file is refused here.
  if (text.find('\0') != std::string_view::npos || text.starts_with("\xEF\xBB\xBF")) {
    return Error("Invalid schedule", Error("not a JSON text"));
  }
  auto json = parse_json_strict(text);
  if (!json) return json.error().wrap("Invalid schedule");
  return schedule_from_argument(*json);
}

std::string schedule_file_text(const Schedule& s) {
  // Written by hand: the file keeps the declared field order, while Json
  // objects are sorted.
  std::string out = "{\"mode\":";
  out += json_quote(schedule_mode_name(s.mode));
  out += ",\"from\":" + std::to_string(s.from);
  out += ",\"to\":" + std::to_string(s.to);
  out += ",\"idle_minutes\":" + std::to_string(s.idle_minutes);
  out += "}";
  return out;
}

Json schedule_to_json(const Schedule& s) {
  Json out = Json::object();
  out["from"] = static_cast<std::uint64_t>(s.from);
  out["idle_minutes"] = static_cast<std::uint64_t>(s.idle_minutes);
  out["mode"] = std::string(schedule_mode_name(s.mode));
  out["to"] = static_cast<std::uint64_t>(s.to);
  return out;
}

Status save_schedule_in(const std::filesystem::path& dir, const Schedule& schedule) {
  if (auto st = ensure_dir(dir); !st) return st.error().wrap("Cannot save the schedule");
  if (auto st = write_file_atomically(dir / kScheduleFileName, schedule_file_text(schedule));
      !st) {
    return st.error().wrap("Cannot save the schedule");
  }
  return Status::Ok();
}

Schedule load_schedule_from(const std::filesystem::path& dir) {
  auto text = read_file(dir / kScheduleFileName, kMaxFileBytes);
  if (!text) return Schedule{};
  auto schedule = schedule_from_file_text(*text);
  if (!schedule) return Schedule{};
  return *schedule;
}

Json schedule_state(const Schedule& schedule, bool session, bool running,
                    const std::optional<std::string>& pause_text, IdleReading idle) {
  Json out = Json::object();
  out["idle"] = std::string(idle_kind_name(idle));
  out["paused"] = pause_text ? Json(*pause_text) : Json(nullptr);
  out["running"] = running;
  out["schedule"] = schedule_to_json(schedule);
  out["session"] = session;
  return out;
}

}  // namespace kestrova

// The user's switches for the desktop's pauses, kept in "pause-rules.json"
// in the application data directory as {"battery":true,"busy":true,"heat":true}.
// All are on when there is no file; a file of an older version without
// "heat" is valid and has it on. A file that cannot be read or is not
// exactly such an object (not a regular file, too large, not strict JSON,
// other members or types) counts as all on, is reported once by the caller,
// and is replaced at the next save.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/json.h"

namespace kestrova {

struct PauseRules {
  bool battery = true;  // pause on battery power
  bool busy = true;     // pause while a game, video or full-screen program is in front
  bool heat = true;     // pause while a graphics card runs hot

  bool operator==(const PauseRules&) const = default;
};

inline constexpr const char* kPauseRulesFileName = "pause-rules.json";

// An object with the members "battery" and "busy" and optionally "heat"
// (on when missing), all booleans, and no others; anything else is refused
// whole.
Result<PauseRules> pause_rules_from_json(const Json& value);

// The page's and the file's form: {"battery":...,"busy":...,"heat":...}.
Json pause_rules_to_json(const PauseRules& rules);

// The file's text parsed strictly (a repeated key, a NUL byte, a byte-order
// mark, anything around the value, too deep nesting or invalid UTF-8 is an
// error), then pause_rules_from_json.
Result<PauseRules> pause_rules_from_file_text(std::string_view text);

// The file's exact bytes, compact, without a line break at the end.
std::string pause_rules_file_text(const PauseRules& rules);

// Writes the file in `dir` (created if missing), owner-only, replaced
// atomically.
Status save_pause_rules_in(const std::filesystem::path& dir, const PauseRules& rules);

struct LoadedPauseRules {
  PauseRules rules;
  // Why a file that is there was not used; nothing when there is no file.
  std::optional<Error> problem;
};

// The rules in `dir`, or all on. Never repairs or rewrites anything.
LoadedPauseRules load_pause_rules_from(const std::filesystem::path& dir);

}  // namespace kestrova

// The desktop's own reasons to pause mining: running on battery, a game or
// video keeping the desktop busy, a full-screen program in front. Each is
// learned from the desktop as holds, clear, pending (asked, the answer still
// on its way: a bus connection starting, a call out) or unknown (the desktop
// cannot tell); neither of the last two ever pauses.
// The decision over them is pure: the conditions, the user's two switches
// and the monotonic time come in, the pause text (if any) goes out. A
// condition pauses at once; once it stops holding, mining resumes only after
// it has stayed that way for kClearBeforeResume, so a video that leaves full
// screen for a moment, or a service that flickers, does not restart the
// worker.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>

#include "schedule/pause_rules.h"

namespace kestrova {

enum class Condition : std::uint8_t { kUnknown, kClear, kHolds, kPending };

// Holds when any part holds, clear when none holds and one is known,
// pending when none is known and one is pending, else unknown.
Condition any_of(std::initializer_list<Condition> parts);

struct DesktopConditions {
  Condition battery = Condition::kUnknown;
  Condition busy = Condition::kUnknown;
  Condition full_screen = Condition::kUnknown;
};

// Where the conditions are read from at each step.
class DesktopConditionSource {
 public:
  virtual ~DesktopConditionSource() = default;
  virtual DesktopConditions conditions() const = 0;
};

inline constexpr const char* kBatteryPauseText =
    "Paused: running on battery. Resumes when the PC is plugged in.";
inline constexpr const char* kBusyPauseText = "Paused while a game or video is playing.";
inline constexpr const char* kFullScreenPauseText =
    "Paused while a full-screen program is in front.";

inline constexpr std::chrono::seconds kClearBeforeResume{30};

using MonotonicTime = std::chrono::steady_clock::time_point;

// Remembers, per condition, when it last held while its switch was on. A
// switch turned off forgets, so turning it on again pauses only for a
// condition that holds then.
class PauseMemory {
 public:
  // The text of the first condition, in the order battery, busy, full
  // screen, that is switched on and holds now or held less than
  // kClearBeforeResume ago; nothing when none does. "busy" switches both
  // the busy and the full-screen condition.
  std::optional<std::string> pause_text(const DesktopConditions& now_seen, const PauseRules& rules,
                                        MonotonicTime now);

 private:
  std::array<std::optional<MonotonicTime>, 3> last_held_;
};

}  // namespace kestrova

// The desktop's own reasons to pause mining: running on battery, a graphics
// card that runs hot, a PC about to sleep or just woken, a game or video
// keeping the desktop busy, a full-screen program in front. Each is learned
// from the desktop as holds, clear, pending (asked, the answer still on its
// way: a bus connection starting, a call out) or unknown (the desktop cannot
// tell); neither of the last two ever pauses. The decision over them is
// pure: the conditions, the user's switches and the monotonic time come in,
// the pause text (if any) goes out. A condition pauses at once; once it
// stops holding, mining resumes only after it has stayed that way for
// kClearBeforeResume, so a video that leaves full screen for a moment, a
// service that flickers, or a driver that has just woken up does not
// restart the worker at once.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>

#include "schedule/card_heat.h"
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
  // The hottest card against its limit; a warm card keeps a heat pause on.
  HeatReading heat;
  // Holds from the login manager's word that the PC is about to sleep until
  // it says the PC has woken up.
  Condition sleep = Condition::kUnknown;
  // A card's temperature can be read here at all (for the panel); nothing
  // while that is still being found out.
  std::optional<bool> heat_readable = false;
};

// Where the conditions are read from at each step.
class DesktopConditionSource {
 public:
  virtual ~DesktopConditionSource() = default;
  virtual DesktopConditions conditions() const = 0;
  // Told after every scheduler step whether a mining session exists and a
  // worker runs, for the sources that read or hold something only then.
  virtual void mining_now(bool /*session*/, bool /*worker_running*/) {}
};

inline constexpr const char* kBatteryPauseText =
    "Paused: running on battery. Resumes when the PC is plugged in.";
inline constexpr const char* kBusyPauseText = "Paused while a game or video is playing.";
inline constexpr const char* kFullScreenPauseText =
    "Paused while a full-screen program is in front.";
inline constexpr const char* kWokenPauseText =
    "Paused: the PC has just woken up. Mining resumes in a moment.";

inline constexpr std::chrono::seconds kClearBeforeResume{30};

using MonotonicTime = std::chrono::steady_clock::time_point;

// Remembers, per condition, when it last held while its switch was on. A
// switch turned off forgets, so turning it on again pauses only for a
// condition that holds then.
class PauseMemory {
 public:
  // The text of the first condition, in the order battery, heat, sleep,
  // busy, full screen, that is switched on and holds now or held less than
  // kClearBeforeResume ago; nothing when none does. "busy" switches both
  // the busy and the full-screen condition; sleep has no switch. Heat holds
  // for a hot card, and for a warm one while its pause lasts; its text
  // names the temperature of the last hot reading.
  std::optional<std::string> pause_text(const DesktopConditions& now_seen, const PauseRules& rules,
                                        MonotonicTime now);

 private:
  Condition heat_condition(const HeatReading& heat, std::size_t slot, MonotonicTime now) const;

  std::array<std::optional<MonotonicTime>, 5> last_held_;
  std::string heat_text_;
};

}  // namespace kestrova

#include "schedule/pause_conditions.h"

namespace kestrova {

Condition any_of(std::initializer_list<Condition> parts) {
  Condition out = Condition::kUnknown;
  for (Condition part : parts) {
    if (part == Condition::kHolds) return part;
    if (part == Condition::kClear) out = part;
    if (part == Condition::kPending && out == Condition::kUnknown) out = part;
  }
  return out;
}

std::optional<std::string> PauseMemory::pause_text(const DesktopConditions& now_seen,
                                                   const PauseRules& rules, MonotonicTime now) {
  const std::array<Condition, 3> seen = {now_seen.battery, now_seen.busy, now_seen.full_screen};
  const std::array<bool, 3> on = {rules.battery, rules.busy, rules.busy};
  static constexpr std::array<const char*, 3> kTexts = {kBatteryPauseText, kBusyPauseText,
                                                        kFullScreenPauseText};
  std::optional<std::string> text;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    if (!on[i]) {
      last_held_[i].reset();
      continue;
    }
    if (seen[i] == Condition::kHolds) last_held_[i] = now;
    // An unknown or pending reading after a held one counts as not holding: it starts
    // the resume delay like a clear one, so a service that vanishes and
    // comes back cannot make the worker start and stop quickly.
    const bool pausing = last_held_[i] && now - *last_held_[i] < kClearBeforeResume;
    if (pausing && !text) text = kTexts[i];
  }
  return text;
}

}  // namespace kestrova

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

// A warm card holds only while its pause lasts, so the resume delay starts
// once every card is cool.
Condition PauseMemory::heat_condition(const HeatReading& heat, std::size_t slot,
                                      MonotonicTime now) const {
  switch (heat.level) {
    case Heat::kUnknown:
      return Condition::kUnknown;
    case Heat::kCool:
      return Condition::kClear;
    case Heat::kWarm:
      return last_held_[slot] && now - *last_held_[slot] < kClearBeforeResume ? Condition::kHolds
                                                                               : Condition::kClear;
    case Heat::kHot:
      return Condition::kHolds;
  }
  return Condition::kUnknown;
}

std::optional<std::string> PauseMemory::pause_text(const DesktopConditions& now_seen,
                                                   const PauseRules& rules, MonotonicTime now) {
  constexpr std::size_t kHeat = 1;
  const std::array<Condition, 5> seen = {now_seen.battery, heat_condition(now_seen.heat, kHeat, now),
                                         now_seen.sleep, now_seen.busy, now_seen.full_screen};
  const std::array<bool, 5> on = {rules.battery, rules.heat, true, rules.busy, rules.busy};
  if (on[kHeat] && now_seen.heat.level == Heat::kHot) heat_text_ = heat_pause_text(now_seen.heat.celsius);
  const std::array<const char*, 5> texts = {kBatteryPauseText, heat_text_.c_str(), kWokenPauseText,
                                            kBusyPauseText, kFullScreenPauseText};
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
    if (pausing && !text) text = texts[i];
  }
  return text;
}

}  // namespace kestrova

#include "schedule/card_heat.h"

namespace kestrova {
namespace {

bool plausible(unsigned celsius) { return celsius > 0 && celsius <= kMaxPlausibleCelsius; }

Heat level_of(unsigned celsius, unsigned limit) {
  if (celsius >= limit) return Heat::kHot;
  if (celsius + kCoolBelowLimit > limit) return Heat::kWarm;
  return Heat::kCool;
}

}  // namespace

unsigned heat_limit(std::optional<unsigned> slowdown) {
  if (!slowdown || !plausible(*slowdown) || *slowdown <= kSlowdownMargin + kCoolBelowLimit) {
    return kDefaultHeatLimit;
  }
  return *slowdown - kSlowdownMargin;
}

HeatReading heat_reading(std::span<const CardTemperature> cards) {
  HeatReading worst;
  for (const CardTemperature& card : cards) {
    if (!card.celsius || !plausible(*card.celsius)) continue;
    const HeatReading this_card{level_of(*card.celsius, heat_limit(card.slowdown)), *card.celsius};
    if (this_card.level > worst.level ||
        (this_card.level == worst.level && this_card.celsius > worst.celsius)) {
      worst = this_card;
    }
  }
  return worst;
}

std::string heat_pause_text(unsigned celsius) {
  return "Paused: the graphics card is too hot (" + std::to_string(celsius) +
         " \u00B0C). Resumes when it has cooled down.";
}

}  // namespace kestrova

// What the graphics cards' core temperatures say about mining, decided
// without any I/O: each card has a limit (its own slowdown threshold less a
// margin, or a fixed value when it reports none); a card at or above its
// limit is hot, one within kCoolBelowLimit of it is warm (a pause for heat
// lasts through it), one further below is cool. A card whose reading failed
// or is implausible is unknown and never pauses.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace kestrova {

inline constexpr unsigned kDefaultHeatLimit = 83;      // °C, when a card reports no threshold
inline constexpr unsigned kSlowdownMargin = 5;         // °C below the card's own slowdown
inline constexpr unsigned kCoolBelowLimit = 10;        // °C below the limit before a resume
inline constexpr unsigned kMaxPlausibleCelsius = 150;  // above this (or 0) a reading is wrong

// One card as read: nothing where a reading failed.
struct CardTemperature {
  std::optional<unsigned> celsius;
  std::optional<unsigned> slowdown;  // the card's slowdown threshold
};

enum class Heat : std::uint8_t { kUnknown, kCool, kWarm, kHot };

struct HeatReading {
  Heat level = Heat::kUnknown;  // the worst known card's
  unsigned celsius = 0;         // that card's temperature
  bool operator==(const HeatReading&) const = default;
};

// The card's slowdown threshold less kSlowdownMargin when it is plausible,
// else kDefaultHeatLimit.
unsigned heat_limit(std::optional<unsigned> slowdown);

// The worst card, judged against its own limit; the hotter one of two at the
// same level. Unknown when no card has a plausible temperature.
HeatReading heat_reading(std::span<const CardTemperature> cards);

// "Paused: the graphics card is too hot ({celsius} °C). Resumes when it has cooled down."
std::string heat_pause_text(unsigned celsius);

}  // namespace kestrova

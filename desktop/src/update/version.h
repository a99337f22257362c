// Release versions: the manifest's dotted version texts read as numbers, so
// that "newer" and "still supported" compare component by component and never
// as text.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <string_view>

#include "platform/error.h"

namespace kestrova {

// Four unsigned 32-bit components, ordered component by component.
struct Version {
  std::array<std::uint32_t, 4> parts{};
  auto operator<=>(const Version&) const = default;
};

// Two to four dot-separated pieces of ASCII digits (leading zeros allowed);
// missing pieces are 0. Errors: "Invalid version" when any piece is malformed,
// otherwise "number too large to fit in target type" for a piece above
// 4294967295.
Result<Version> parse_version(std::string_view text);

}  // namespace kestrova

// The bytes a release manifest's signature covers: one canonical, pure-ASCII
// JSON form of a value, the same for every equal value however it was
// written. Signer and checker both use this, so they can never disagree.
#pragma once

#include <string>

#include "platform/json.h"

namespace kestrova {

// The bytes that are signed: compact JSON, object members sorted by their
// UTF-8 bytes at every level, strings escaped ('"', '\\', \b \t \n \f \r,
// other controls as \u00XX, "/" unescaped), then every non-ASCII character as
// lowercase \uXXXX UTF-16 escapes and DEL as \u007f. The result is pure ASCII.
// Integers are plain decimal; other numbers use the JSON writer's shortest
// round-trip form (signed records hold none).
std::string canonical_json(const Json& value);

}  // namespace kestrova

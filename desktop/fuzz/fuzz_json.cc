// Both JSON readers on any bytes; whatever the strict reader accepts the
// last-wins reader accepts equally, and compact output parses back to itself.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto strict = kestrova::parse_json_strict(text);
  auto last = kestrova::parse_json_last_wins(text);
  if (strict.ok()) {
    if (!last.ok() || *last != *strict) std::abort();
  }
  if (last.ok()) {
    std::string out = kestrova::to_compact_json(*last);
    auto again = kestrova::parse_json_strict(out);
    if (!again.ok() || kestrova::to_compact_json(*again) != out) std::abort();
  }
  return 0;
}

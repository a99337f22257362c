// The JSON readers on any bytes; whatever the strict reader accepts the
// last-wins and unique-top-keys readers accept equally, nothing accepted nests
// deeper than the limit, and compact output parses back to itself.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/json.h"

// Nesting of a parsed value; recursion is safe once the reader has bounded it.
std::size_t depth(const kestrova::Json& value) {
  if (!value.is_structured()) return 0;
  std::size_t deepest = 0;
  for (const auto& child : value) deepest = std::max(deepest, depth(child));
  return deepest + 1;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto strict = kestrova::parse_json_strict(text);
  auto last = kestrova::parse_json_last_wins(text);
  auto top = kestrova::parse_json_unique_top_keys(text);
  if (strict.ok()) {
    if (!last.ok() || *last != *strict || !top.ok() || *top != *strict) std::abort();
  }
  if (top.ok() && (!last.ok() || *last != *top)) std::abort();
  if (last.ok()) {
    if (depth(*last) > kestrova::kMaxJsonDepth) std::abort();
    std::string out = kestrova::to_compact_json(*last);
    auto again = kestrova::parse_json_strict(out);
    if (!again.ok() || kestrova::to_compact_json(*again) != out) std::abort();
  }
  return 0;
}

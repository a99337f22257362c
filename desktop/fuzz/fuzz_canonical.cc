// The canonical form is pure ASCII and a fixed point: canonical_json of its own
// output parsed again gives the same bytes.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/json.h"
#include "update/canonical_json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = kestrova::parse_json_last_wins(text);
  if (!value.ok()) return 0;
  std::string canonical = kestrova::canonical_json(*value);
  for (unsigned char c : canonical)
    if (c >= 0x80 || c == 0x7f) std::abort();
  auto again = kestrova::parse_json_last_wins(canonical);
  if (!again.ok() || kestrova::canonical_json(*again) != canonical) std::abort();
  return 0;
}

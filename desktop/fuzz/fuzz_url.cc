// The URL parser on any text; an accepted URL re-parsed from its
// serialisation gives the same serialisation and origin.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto url = kestrova::parse_url(text);
  if (!url.ok()) return 0;
  auto again = kestrova::parse_url(url->href());
  if (!again.ok() || again->href() != url->href() || again->origin() != url->origin()) std::abort();
  return 0;
}

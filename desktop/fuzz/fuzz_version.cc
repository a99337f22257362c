// Version texts: an accepted version is ordered consistently with itself.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "update/version.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto version = kestrova::parse_version(text);
  if (version.ok() && (*version < *version || !(*version == *version))) std::abort();
  return 0;
}

// "pause-rules.json" as found on disk, or the page's argument: any bytes; an
// accepted text re-saves to the exact file text that reads back equal.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "schedule/pause_rules.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto rules = kestrova::pause_rules_from_file_text(text);
  if (!rules.ok()) return 0;
  const std::string saved = kestrova::pause_rules_file_text(*rules);
  auto back = kestrova::pause_rules_from_file_text(saved);
  if (!back.ok() || !(*back == *rules)) std::abort();
  return 0;
}

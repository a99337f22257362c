// A schedule from the page (both JSON forms): anything that validates saves
// to file text that loads back equal.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/json.h"
#include "schedule/schedule.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto json = kestrova::parse_json_strict(text);
  if (!json.ok()) return 0;
  auto schedule = kestrova::schedule_from_argument(*json);
  if (!schedule.ok()) return 0;
  auto back = kestrova::schedule_from_file_text(kestrova::schedule_file_text(*schedule));
  if (!back.ok() || !(*back == *schedule)) std::abort();
  kestrova::to_compact_json(kestrova::schedule_to_json(*schedule));
  return 0;
}

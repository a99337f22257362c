// "schedule.json" as found on disk: any bytes; an accepted file re-saves to
// text that reads back equal.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "schedule/schedule.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto schedule = kestrova::schedule_from_file_text(text);
  if (!schedule.ok()) return 0;
  auto back = kestrova::schedule_from_file_text(kestrova::schedule_file_text(*schedule));
  if (!back.ok() || !(*back == *schedule)) std::abort();
  return 0;
}

// The readers of gdbus replies, on any bytes as gdbus could print them.
#include <cstdint>
#include <string_view>

#include "platform/utf8.h"
#include "schedule/idle_monitor.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::string text = kestrova::decode_utf8_lossy(bytes);
  kestrova::parse_idletime_reply(text);
  kestrova::parse_screensaver_reply(text);
  return 0;
}

// Strict base64: anything accepted re-encodes to the same text, and decoding
// an encoding gives the bytes back.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto decoded = kestrova::base64_decode_strict(text);
  if (decoded.ok() && kestrova::base64_encode(*decoded) != text) std::abort();
  std::string encoded = kestrova::base64_encode(data, size);
  auto back = kestrova::base64_decode_strict(encoded);
  if (!back.ok() || back->size() != size ||
      (size > 0 && std::memcmp(back->data(), data, size) != 0))
    std::abort();
  return 0;
}

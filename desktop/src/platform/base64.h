// Standard base64 (RFC 4648 alphabet, with padding).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace kestrova {

std::string base64_encode(const std::uint8_t* data, std::size_t size);
inline std::string base64_encode(const std::vector<std::uint8_t>& data) {
  return base64_encode(data.data(), data.size());
}

// Strict decoding: only the standard alphabet, the canonical "=" padding
// required, the leftover low bits of the last character zero, no white space.
// Any other text is an error.
Result<std::vector<std::uint8_t>> base64_decode_strict(std::string_view text);

}  // namespace kestrova

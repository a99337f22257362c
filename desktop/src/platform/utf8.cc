/*
 * Walks UTF-8 text one sequence at a time. Both the validity check and the lossy conversion
 * advance by the length decode_utf8_at reports, which is at least 1 even on failure, so their
 * loops end.
 */
#include "platform/utf8.h"

namespace kestrova {

Utf8Step decode_utf8_at(std::string_view text, std::size_t pos) {
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = at(pos);
  if (lead < 0x80) return {lead, 1, true};
  std::size_t need = 0;
  char32_t code = 0;
  // The allowed range of the second byte is narrower after some leads: that
  // is where overlong forms, surrogates and values past U+10FFFF would start.
  unsigned char lo = 0x80, hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    code = lead & 0x0F;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    code = lead & 0x07;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    // Continuation bytes, 0xC0, 0xC1 and leads above 0xF4 begin no valid sequence; the defaults
    // report one bad byte.
    return {};
  }
  std::size_t length = 1;
  while (length <= need && pos + length < text.size()) {
    const unsigned char next = at(pos + length);
    if (next < (length == 1 ? lo : 0x80) || next > (length == 1 ? hi : 0xBF)) break;
    // Each continuation byte adds six bits: C3 A9 gives 3, then 3 * 64 + 0x29 = 0xE9.
    code = (code << 6) | (next & 0x3F);
    ++length;
  }
  // Covers a bad byte and text that ends early. For E2 82 41 the length is 2, so decoding resumes
  // at 41.
  if (length != need + 1) return {0, length, false};
  return {code, length, true};
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const Utf8Step step = decode_utf8_at(text, pos);
    if (!step.valid) return false;
    pos += step.length;
  }
  return true;
}

std::string decode_utf8_lossy(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    const Utf8Step step = decode_utf8_at(bytes, pos);
    if (step.valid) {
      out.append(bytes.substr(pos, step.length));
    } else {
      out += kReplacement;
    }
    pos += step.length;
  }
  return out;
}

}  // namespace kestrova

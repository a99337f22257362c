#include "main/text_rules.h"

#include <cstdint>

namespace kestrova {
namespace {

bool is_white_space(std::uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// Decodes one UTF-8 sequence at `pos`; returns its length (1 for an invalid
// byte, with code point 0xFFFFFFFF so it never counts as white space).
std::size_t decode_at(std::string_view text, std::size_t pos, std::uint32_t& code) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char first = byte(pos);
  std::size_t length = first < 0x80 ? 1 : (first >> 5) == 0x6 ? 2 : (first >> 4) == 0xE ? 3
                                          : (first >> 3) == 0x1E ? 4 : 0;
  if (length == 0 || pos + length > text.size()) {
    code = 0xFFFFFFFF;
    return 1;
  }
  if (length == 1) {
    code = first;
    return 1;
  }
  code = first & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(pos + i) & 0xC0) != 0x80) {
      code = 0xFFFFFFFF;
      return 1;
    }
    code = (code << 6) | (byte(pos + i) & 0x3F);
  }
  return length;
}

}  // namespace

std::string trim_unicode_space(std::string_view text) {
  std::size_t begin = text.size();
  std::size_t end = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    std::uint32_t code;
    std::size_t length = decode_at(text, pos, code);
    if (!is_white_space(code)) {
      if (begin == text.size()) begin = pos;
      end = pos + length;
    }
    pos += length;
  }
  if (begin == text.size()) return {};
  return std::string(text.substr(begin, end - begin));
}

std::vector<std::string> split_unicode_words(std::string_view text) {
  std::vector<std::string> words;
  std::string current;
  for (std::size_t pos = 0; pos < text.size();) {
    std::uint32_t code;
    std::size_t length = decode_at(text, pos, code);
    if (is_white_space(code)) {
      if (!current.empty()) words.push_back(std::move(current));
      current.clear();
    } else {
      current.append(text.substr(pos, length));
    }
    pos += length;
  }
  if (!current.empty()) words.push_back(std::move(current));
  return words;
}

}  // namespace kestrova

#include "main/embed/text_rules.h"

#include <cstdint>

#include "platform/utf8.h"

namespace kestrova {
namespace {

bool is_white_space(std::uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// The code point at `pos` and its length; an ill-formed piece never counts
// as white space, so it stays in the text.
std::size_t decode_at(std::string_view text, std::size_t pos, std::uint32_t& code) {
  const Utf8Step step = decode_utf8_at(text, pos);
  code = step.valid ? step.code : 0xFFFFFFFF;
  return step.length;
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

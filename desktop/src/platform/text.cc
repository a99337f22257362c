/*
 * Works byte by byte with plain range comparisons, so the results do not depend on the locale. The
 * string versions of the case functions apply the single-character ones to a copy, and the prefix
 * test folds both sides the same way.
 */
#include "platform/text.h"

namespace kestrova {

std::string_view trim_ascii(std::string_view text, std::string_view space) {
  const auto begin = text.find_first_not_of(space);
  // Empty or all-space text ends here, which keeps npos out of the length arithmetic below.
  if (begin == std::string_view::npos) return {};
  const auto end = text.find_last_not_of(space);
  return text.substr(begin, end - begin + 1);
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_upper(c);
  return out;
}

bool starts_with_ascii_ci(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (ascii_lower(text[i]) != ascii_lower(prefix[i])) return false;
  }
  return true;
}

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_hex_digit(char c) { return hex_digit_value(c) >= 0; }

std::string hex_lower(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char c : bytes) {
    // Where char is signed, a byte such as 0xE9 is negative and would give a bad index; as
    // unsigned it splits into 14 and 9, written "e9".
    const auto b = static_cast<unsigned char>(c);
    out += kLowerHexDigits[b >> 4];
    out += kLowerHexDigits[b & 15];
  }
  return out;
}

}  // namespace kestrova

// ASCII text helpers shared by the readers and writers of outside data:
// trimming, case folding and hexadecimal digits. Nothing here looks past
// ASCII: other bytes pass through unchanged.
#pragma once

#include <string>
#include <string_view>

namespace kestrova {

// White space as isspace() sees it in the C locale.
inline constexpr std::string_view kAsciiSpace = " \t\n\r\f\v";

// `text` without any of the bytes in `space` at either end.
std::string_view trim_ascii(std::string_view text, std::string_view space = kAsciiSpace);

// A-Z as a-z, and a-z as A-Z.
char ascii_lower(char c);
char ascii_upper(char c);
std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);
// Whether `text` begins with `prefix`, letters compared without case.
bool starts_with_ascii_ci(std::string_view text, std::string_view prefix);

inline constexpr std::string_view kLowerHexDigits = "0123456789abcdef";
inline constexpr std::string_view kUpperHexDigits = "0123456789ABCDEF";

// 0-9, a-f or A-F.
bool is_hex_digit(char c);
// The value of a hex digit (either case); -1 for any other byte.
int hex_digit_value(char c);

// Two lower-case hex digits per byte.
std::string hex_lower(std::string_view bytes);

}  // namespace kestrova

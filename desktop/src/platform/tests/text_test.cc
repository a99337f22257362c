#include "platform/text.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>

namespace kestrova {
namespace {

TEST(TextTest, TrimAscii) {
  EXPECT_EQ(trim_ascii(" \t\n\r\f\vkey= \t\n\r\f\v"), "key=");
  EXPECT_EQ(trim_ascii("a b"), "a b");
  EXPECT_EQ(trim_ascii(" \t "), "");
  EXPECT_EQ(trim_ascii(""), "");
  EXPECT_EQ(trim_ascii("\vx\f", " \t\n\r"), "\vx\f");
  EXPECT_EQ(trim_ascii("\xC2\xA0x\xC2\xA0"), "\xC2\xA0x\xC2\xA0");  // ASCII only
}

TEST(TextTest, CaseFoldingTouchesOnlyAsciiLetters) {
  // The bytes around each letter range, and UTF-8 letters that have a case.
  const std::string mixed = "@AZ[`az{09\xC3\x84\xC3\xA4";
  EXPECT_EQ(ascii_lower(mixed), "@az[`az{09\xC3\x84\xC3\xA4");
  EXPECT_EQ(ascii_upper(mixed), "@AZ[`AZ{09\xC3\x84\xC3\xA4");
  EXPECT_EQ(ascii_lower('Q'), 'q');
  EXPECT_EQ(ascii_upper('\xE4'), '\xE4');

  const std::tuple<std::string_view, std::string_view, bool> prefixes[] = {
      {"Location: x", "location:", true}, {"LOCATION:", "location:", true},
      {"locatio", "location:", false},    {"Locat1on:", "location:", false},
      {"x", "", true},                    {"\xC3\x84", "\xC3\xA4", false}};
  for (const auto& [text, prefix, expected] : prefixes) {
    EXPECT_EQ(starts_with_ascii_ci(text, prefix), expected) << text;
  }
}

TEST(TextTest, HexDigits) {
  const std::pair<char, int> cases[] = {{'0', 0}, {'9', 9}, {'a', 10}, {'f', 15}, {'A', 10},
                                        {'F', 15}, {'g', -1}, {'G', -1}, {'/', -1}, {':', -1},
                                        {'@', -1}, {'`', -1}, {'\0', -1}, {'\xB0', -1}};
  for (const auto& [c, value] : cases) {
    EXPECT_EQ(hex_digit_value(c), value) << c;
    EXPECT_EQ(is_hex_digit(c), value >= 0) << c;
  }
  EXPECT_EQ(hex_lower(std::string("\x00\x0F\xA5\xFF", 4)), "000fa5ff");
  EXPECT_EQ(hex_lower(""), "");
}

}  // namespace
}  // namespace kestrova

#include "platform/text.h"

#include <gtest/gtest.h>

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

/*
 * Checks three UTF-8 functions against tables of byte strings: validation of a whole string,
 * decoding of one step at an offset, and lossy decoding that puts U+FFFD in place of broken input.
 * The tables share several inputs, so the step lengths in the second explain the replacement
 * counts in the third. ED A0 80 breaks after 1 byte, then A0 and 80 each fail alone, which makes
 * three replacements.
 */
#include "platform/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace kestrova {
namespace {

TEST(Utf8Test, ValidityTable) {
  struct Case {
    // A std::string can hold a NUL, but only when built with an explicit length, as the second row
    // does; a bare literal would end at the NUL.
    std::string bytes;
    bool valid;
    const char* what;
  };
  const Case cases[] = {
      {"", true, "empty"},
      {std::string("a\0b", 3), true, "NUL is a character"},
      {"\x7F", true, "U+7F, last 1-byte"},
      {"\xC2\x80", true, "U+80, first 2-byte"},
      {"\xDF\xBF", true, "U+7FF, last 2-byte"},
      {"\xE0\xA0\x80", true, "U+800, first 3-byte"},
      {"\xED\x9F\xBF", true, "U+D7FF, just below the surrogates"},
      {"\xEE\x80\x80", true, "U+E000, just above the surrogates"},
      {"\xEF\xBF\xBF", true, "U+FFFF, last 3-byte"},
      {"\xF0\x90\x80\x80", true, "U+10000, first 4-byte"},
      {"\xF4\x8F\xBF\xBF", true, "U+10FFFF, last code point"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true, "mixed"},
      {"\xC0\x80", false, "overlong NUL"},
      {"\xC1\xBF", false, "overlong U+7F"},
      {"\xE0\x9F\xBF", false, "overlong U+7FF"},
      {"\xF0\x8F\xBF\xBF", false, "overlong U+FFFF"},
      {"\xED\xA0\x80", false, "U+D800"},
      {"\xED\xBF\xBF", false, "U+DFFF"},
      {"\xF4\x90\x80\x80", false, "U+110000"},
      {"\xF5\x80\x80\x80", false, "lead past U+10FFFF"},
      {"\xFF", false, "never a lead"},
      {"\xC3", false, "truncated 2-byte"},
      {"\xE2\x82", false, "truncated 3-byte"},
      {"\xF0\x9F\x98", false, "truncated 4-byte"},
      {"\xE2\x82(", false, "cut short by ASCII"},
      {"\x80", false, "stray continuation"},
      {"a\xBF", false, "stray continuation after ASCII"},
  };
  // The label names the failing row, since many of the byte strings cannot be printed.
  for (const Case& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.what;
}

TEST(Utf8Test, DecodingGivesCodePointsAndResumesAfterTheBrokenPrefix) {
  struct Case {
    std::string bytes;
    // For broken input the length is how far to skip before decoding resumes: E2 82 ( gives 2, so
    // the parenthesis is read next as itself.
    Utf8Step want;
  };
  const Case cases[] = {
      {"A", {U'A', 1, true}},
      {"\xC3\xA9", {0xE9, 2, true}},
      {"\xE2\x82\xAC", {0x20AC, 3, true}},
      {"\xF4\x8F\xBF\xBF", {0x10FFFF, 4, true}},
      {"\xFF", {0, 1, false}},
      {"\xE2\x82(", {0, 2, false}},
      {"\xED\xA0\x80", {0, 1, false}},  // the second byte already rules it out
      {"\xF0\x9F\x98", {0, 3, false}},
  };
  for (const Case& c : cases) {
    const Utf8Step step = decode_utf8_at(c.bytes, 0);
    EXPECT_EQ(step.valid, c.want.valid) << c.bytes;
    EXPECT_EQ(step.length, c.want.length) << c.bytes;
    // The code of an invalid step is not compared, so the zeros in those rows are only
    // placeholders.
    if (c.want.valid) {
      EXPECT_EQ(step.code, c.want.code) << c.bytes;
    }
  }
}

// One EF BF BD is expected for each broken prefix, not for each byte: E2 82 is a sequence cut
// short and gives one, while C0 AF gives two because C0 is never a lead and AF is then a stray
// continuation.
TEST(Utf8Test, LossyDecodingReplacesEachBrokenPieceOnce) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain (true,)\n", "plain (true,)\n"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"\xFFok", "\xEF\xBF\xBDok"},
      {"a\xE2\x82", "a\xEF\xBF\xBD"},               // cut short at the end
      {"\xE2\x82(", "\xEF\xBF\xBD("},               // cut short before ASCII
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},     // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // > U+10FFFF
      {"\x80\xBF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(decode_utf8_lossy(in), want);
}

}  // namespace
}  // namespace kestrova

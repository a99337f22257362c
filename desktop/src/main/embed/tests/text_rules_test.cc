/*
 * Checks trimming and word splitting on UTF-8 text, where white space may take several bytes and
 * malformed bytes must survive untouched.
 */
#include "main/embed/text_rules.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

TEST(TextRules, TrimsUnicodeWhiteSpaceOnly) {
  struct Case {
    std::string in;
    std::string out;
  };
  // C0 A0 and E0 80 A0 are overlong spellings of a space; a lenient decoder would trim them.
  const Case cases[] = {
      {" \t\n alice_1 \r\v\f", "alice_1"},
      {"\u00A0\u2003alice\u3000", "alice"},
      {"\u2028a b\u2029", "a b"},
      {"\u200Balice\u200B", "\u200Balice\u200B"},  // zero-width space is not white space
      {"\xFF alice \xFE", "\xFF alice \xFE"},      // invalid bytes stay
      {"\xC0\xA0" "alice\xE0\x80\xA0", "\xC0\xA0" "alice\xE0\x80\xA0"},  // overlong spaces too
      {"   ", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(trim_unicode_space(c.in), c.out) << c.in;
}

TEST(TextRules, SplitsAtRunsOfWhiteSpace) {
  // A run of mixed or repeated spaces counts as one break, and spaces at either end add no empty
  // word.
  EXPECT_EQ(split_unicode_words(" a\t\tb\u00A0c\u3000\u3000d\ne "),
            (std::vector<std::string>{"a", "b", "c", "d", "e"}));
  EXPECT_EQ(split_unicode_words("caf\u00E9 na\u00EFve"), (std::vector<std::string>{"caf\u00E9", "na\u00EFve"}));
  EXPECT_TRUE(split_unicode_words(" \u2003 ").empty());
}

}  // namespace
}  // namespace kestrova

/*
 * Pins down how JSON is read and written, by way of small texts and their expected outcome. The
 * three readers differ in their handling of repeated keys: one refuses them at any depth, one
 * keeps the last value, and one refuses them only among guarded top-level keys. Accepted texts are
 * often compared with the result of Json::parse, which serves as the reference. The writer tests
 * check key order, escaping and number forms, and some feed written text back through the strict
 * reader.
 */
#include "platform/json.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace kestrova {
namespace {

using namespace std::literals;

TEST(JsonTest, StrictRefusesDuplicateKeysAtAnyDepth) {
  const std::string_view duplicates[] = {
      R"({"a":1,"a":1})",
      R"({"a":1,"b":2,"a":3})",
      R"({"":1,"":2})",
      R"({"x":{"a":1,"a":2}})",
      R"([1,{"a":1,"a":2}])",
      R"({"x":[{"y":{"k":null,"k":null}}]})",
      R"({"a":1,"\u0061":2})",
      R"({"é":1,"\u00e9":2})",
  };
  for (auto text : duplicates) {
    auto strict = parse_json_strict(text);
    EXPECT_FALSE(strict.ok()) << text;
    // Shows that each text is otherwise valid, so the strict reader can have refused it only for
    // the repeated key.
    auto lenient = parse_json_last_wins(text);
    EXPECT_TRUE(lenient.ok()) << text;
  }
  auto error = parse_json_strict(R"({"x":{"keep":1,"keep":2}})");
  ASSERT_FALSE(error.ok());
  // The message must name the key, so that a user can find it in a long text.
  EXPECT_NE(error.error().full_with_path().find("keep"), std::string::npos) << error.error().full_with_path();
}

TEST(JsonTest, StrictAcceptsTheSameKeyInDifferentObjects) {
  // Repeats are counted for each object by itself. The "a" inside an "a", and those in
  // neighbouring array elements, must not be held against one another.
  auto parsed = parse_json_strict(R"({"a":{"a":1},"b":[{"a":2},{"a":3}],"c":{"a":{"a":4}}})");
  ASSERT_TRUE(parsed.ok()) << parsed.error().full_with_path();
  EXPECT_EQ((*parsed)["a"]["a"], 1);
  EXPECT_EQ((*parsed)["b"][0]["a"], 2);
  EXPECT_EQ((*parsed)["b"][1]["a"], 3);
  EXPECT_EQ((*parsed)["c"]["a"]["a"], 4);
  EXPECT_EQ(*parsed, Json::parse(R"({"a":{"a":1},"b":[{"a":2},{"a":3}],"c":{"a":{"a":4}}})"));
}

TEST(JsonTest, StrictBuildsTheSameTreeAsThePlainParser) {
  // Covers every kind of value, empty and nested containers and outer white space. The "u" number
  // is the largest unsigned 64-bit value, which would not survive a detour through a signed
  // integer or a double.
  const std::string_view text =
      R"( {"n":null,"t":true,"f":false,"i":-12,"u":18446744073709551615,"d":2.5,)"
      R"("s":"x\ny\u00e9","e":{},"l":[],"nest":[[1,[2,{"k":[3]}]],{"z":{}}]} )";
  auto strict = parse_json_strict(text);
  ASSERT_TRUE(strict.ok()) << strict.error().full_with_path();
  EXPECT_EQ(*strict, Json::parse(text));
  // A lone scalar is a complete text too, with no container around it.
  auto scalar = parse_json_strict("\"only\"");
  ASSERT_TRUE(scalar.ok());
  EXPECT_EQ(*scalar, "only");
}

TEST(JsonTest, LastWinsKeepsTheLastValue) {
  auto parsed = parse_json_last_wins(R"({"a":1,"b":{"c":1,"c":"two"},"a":3})");
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ((*parsed)["a"], 3);
  EXPECT_EQ((*parsed)["b"]["c"], "two");
  // A repeated key leaves a single entry, so the top level holds just "a" and "b".
  EXPECT_EQ(parsed->size(), 2u);
}

TEST(JsonTest, UniqueTopKeysRefusesRepeatsOnlyAmongGuardedTopLevelKeys) {
  auto known = [](std::string_view key) { return key == "a"; };
  struct Case {
    std::string_view text;
    bool all_keys_ok;    // with every top-level key guarded
    bool known_only_ok;  // with only "a" guarded
  } cases[] = {
      {R"({"a":1,"a":2})", false, false},
      {R"({"b":1,"b":2})", false, true},
      {R"({"a":{"k":1,"k":2},"b":[{"a":1,"a":2}]})", true, true},
      {R"([{"a":1,"a":2}])", true, true},
      {R"({"a":1,"b":{"a":2}})", true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_json_unique_top_keys(c.text).ok(), c.all_keys_ok) << c.text;
    EXPECT_EQ(parse_json_unique_top_keys(c.text, known).ok(), c.known_only_ok) << c.text;
  }
  // Where a repeat is allowed, the last value wins: "k" becomes "last" and the unguarded "b"
  // becomes 3.
  auto nested = parse_json_unique_top_keys(R"({"a":{"k":1,"k":"last"},"b":2,"b":3})", known);
  ASSERT_TRUE(nested.ok());
  EXPECT_EQ(*nested, Json::parse(R"({"a":{"k":"last"},"b":3})"));
}

TEST(JsonTest, NestingBeyondTheLimitIsRefusedByEveryReader) {
  auto arrays = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  auto objects = [](std::size_t depth) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += "{\"k\":";
    return text + "1" + std::string(depth, '}');
  };
  // Alternates objects and arrays, starting with an object. Closers are inserted at the front so
  // that they come out in reverse order: depth 2 gives {"k":[1,null]}.
  auto mixed = [](std::size_t depth) {
    std::string open, close;
    for (std::size_t i = 0; i < depth; ++i) {
      open += i % 2 ? "[1," : "{\"k\":";
      close.insert(0, i % 2 ? "]" : "}");
    }
    return open + "null" + close;
  };
  // Brackets inside strings are text, not nesting.
  const std::string in_string = "[\"" + std::string(1000, '[') + "\"]";
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {arrays(kMaxJsonDepth), true},
      {arrays(kMaxJsonDepth + 1), false},
      {objects(kMaxJsonDepth), true},
      {objects(kMaxJsonDepth + 1), false},
      {mixed(kMaxJsonDepth), true},
      {mixed(kMaxJsonDepth + 1), false},
      {in_string, true},
      // Unclosed, and far deeper than any stack would take recursively.
      {std::string(262144, '['), false},
      {arrays(131072), false},
  };
  using Reader = Result<Json> (*)(std::string_view);
  // The lambda is needed because the third reader also takes a guard, so its own type does not fit
  // the pointer.
  const Reader readers[] = {
      parse_json_strict,
      parse_json_last_wins,
      [](std::string_view text) { return parse_json_unique_top_keys(text); },
  };
  for (const auto& c : cases) {
    for (Reader read : readers) {
      auto parsed = read(c.text);
      // Only the start of the text is printed, since some cases are 262144 bytes long.
      EXPECT_EQ(parsed.ok(), c.ok) << c.text.substr(0, 80) << " (" << c.text.size() << " bytes)";
      if (parsed.ok()) {
        EXPECT_EQ(to_compact_json(*parsed), to_compact_json(Json::parse(c.text)));
      }
    }
  }
  auto deep = parse_json_strict(arrays(kMaxJsonDepth + 1));
  ASSERT_FALSE(deep.ok());
  // message() gives the general failure alone, while full_with_path() adds the cause. The limit is
  // 64, and this text is 65 deep.
  EXPECT_EQ(deep.error().message(), "invalid JSON");
  EXPECT_EQ(deep.error().full_with_path(), "invalid JSON: nested deeper than 64");
}

TEST(JsonTest, OnlyWhiteSpaceMaySurroundTheValue) {
  const std::string_view accepted[] = {"{}", " {} ", "\t\r\n{}\t\r\n", "[1] ", "1\n"};
  for (auto text : accepted) {
    EXPECT_TRUE(parse_json_strict(text).ok()) << text;
    EXPECT_TRUE(parse_json_last_wins(text).ok()) << text;
  }
  // The sv suffix carries the full length. Without it a literal would end at its first NUL, and
  // "{}\0" would be tested as the valid "{}". Form feed and vertical tab are not white space in
  // JSON.
  const std::string_view refused[] = {
      "", " ", "{} x", "{}}", "[]]", "1 2", "1x", "{},", "{}\f", "\f{}", "{}\v",
      "{} //", "{}/**/", "{'a':1}", "{\"a\":1,}", "[1,]", "01", "+1", "NaN", ".5", "{\"a\"}",
      // A NUL byte does not end the text, and a byte order mark is not white space.
      "{}\0"sv, "{}\0x"sv, "{\"a\":1}\0{\"a\":2}"sv, "[\0]"sv, "\"a\0\""sv, "\xef\xbb\xbf{}",
  };
  for (auto text : refused) {
    EXPECT_FALSE(parse_json_strict(text).ok()) << text;
    EXPECT_FALSE(parse_json_last_wins(text).ok()) << text;
  }
}

TEST(JsonTest, InvalidUtf8IsRefused) {
  const std::string_view refused[] = {
      "\"\xff\"",           // never valid
      "\"\xc3\"",           // truncated sequence
      "\"\xc0\xaf\"",       // overlong
      "\"\xed\xa0\x80\"",   // surrogate
      "\"\xf4\x90\x80\x80\"",  // past U+10FFFF
      "{\"\xff\":1}",       // in a key
      "\"\\ud800\"",        // lone surrogate escape
  };
  for (auto text : refused) {
    EXPECT_FALSE(parse_json_strict(text).ok()) << text;
    EXPECT_FALSE(parse_json_last_wins(text).ok()) << text;
  }
  // The same character comes once as four raw bytes and once as a pair of surrogate escapes. Both
  // must end up as the same UTF-8, unlike the lone surrogate refused above.
  auto fine = parse_json_strict("\"\xc3\xa9\xf0\x9f\x98\x80\\ud83d\\ude00\"");
  ASSERT_TRUE(fine.ok());
  EXPECT_EQ(*fine, "\xc3\xa9\xf0\x9f\x98\x80\xf0\x9f\x98\x80");
}

TEST(JsonTest, CompactOutputIsSortedByBytesAndKeepsUtf8) {
  Json value = Json::object();
  value["b"] = 1;
  value["a"] = "x";
  value["\xc3\xa9"] = 2.5;
  value["Z"] = Json::array({true, nullptr, -3});
  value["a1"] = Json::object({{"y", 1}, {"x", 2}});
  // By bytes, capitals precede small letters, a prefix precedes the longer key, and é, starting at
  // 0xC3, follows all ASCII. The nested object is sorted as well.
  EXPECT_EQ(to_compact_json(value),
            "{\"Z\":[true,null,-3],\"a\":\"x\",\"a1\":{\"x\":2,\"y\":1},\"b\":1,\"\xc3\xa9\":2.5}");

  // Order comes from the bytes, not from the order in the text.
  auto parsed = parse_json_strict(R"({"b":1, "a":2, "\u00e9":3, "Z":4})");
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(to_compact_json(*parsed), "{\"Z\":4,\"a\":2,\"b\":1,\"\xc3\xa9\":3}");
}

TEST(JsonTest, StringsEscapeOnlyWhatJsonRequires) {
  EXPECT_EQ(json_quote("plain"), "\"plain\"");
  EXPECT_EQ(json_quote(""), "\"\"");
  // Quote and backslash are escaped, but the slash is left alone, as JSON does not require
  // escaping it.
  EXPECT_EQ(json_quote("q\"b\\s/"), "\"q\\\"b\\\\s/\"");
  EXPECT_EQ(json_quote("\n\r\t\b\f"), "\"\\n\\r\\t\\b\\f\"");
  EXPECT_EQ(json_quote("\x01\x1f"), "\"\\u0001\\u001f\"");
  EXPECT_EQ(json_quote("nul\0x"sv), "\"nul\\u0000x\"");
  EXPECT_EQ(json_quote("\xc3\xa9\xf0\x9f\x98\x80<>&'"), "\"\xc3\xa9\xf0\x9f\x98\x80<>&'\"");
  // What it writes reads back unchanged.
  const std::string tricky = "a\"\\\x01\n\xc3\xa9";
  auto back = parse_json_strict(json_quote(tricky));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, tricky);
  // The tree writer must quote strings exactly as json_quote does.
  EXPECT_EQ(to_compact_json(Json{{"k", tricky}}), "{\"k\":" + json_quote(tricky) + "}");
}

TEST(JsonTest, NumbersKeepTheirKindWhenWritten) {
  // 100 and 1e2 are equal in value but not in kind: the first stays an integer, the second is
  // written as 100.0. A number read as floating point keeps its decimal point, so reading it again
  // gives the same kind.
  auto parsed = parse_json_strict(R"({"i":100,"f":1.0,"e":1e2,"big":18446744073709551615,"neg":-7})");
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(to_compact_json(*parsed),
            R"({"big":18446744073709551615,"e":100.0,"f":1.0,"i":100,"neg":-7})");
}

}  // namespace
}  // namespace kestrova

/*
 * Gives parse_message whole texts and checks whether a filled message or nothing comes back. A
 * message is an object with named fields or an array holding id, nonce, method and arguments in
 * that order. Many refused texts differ from an accepted one in a single point, so a failure names
 * the broken rule. The size limit is tested at its edge, in bytes.
 */
#include "main/embed/bridge_message.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

// Exactly 32 hex digits in mixed case; the refused texts cut it to 31 and stretch it to 33.
const std::string kNonce = "0123456789abcdefABCDEF0123456789";

// Both parameters are pasted in as raw JSON, so a string must bring its own quotes and a test can
// pass a wrong type, such as the number 7 as nonce.
std::string object_text(const std::string& id, const std::string& nonce = "\"" + kNonce + "\"") {
  return R"({"id":)" + id + R"(,"nonce":)" + nonce + R"(,"method":"getServer","args":[]})";
}

TEST(BridgeMessage, AcceptedForms) {
  auto object = parse_message(" \n" + object_text("7") + "\t ");
  ASSERT_TRUE(object);
  EXPECT_EQ(object->id, 7u);
  EXPECT_EQ(object->nonce, kNonce);
  EXPECT_EQ(object->method, "getServer");
  EXPECT_EQ(object->args, Json::array());

  // The id is 2^64 - 1, the largest that fits; one more is among the refused texts.
  auto array = parse_message(R"([18446744073709551615,")" + kNonce + R"(","setWorker",["a",1]])");
  ASSERT_TRUE(array);
  EXPECT_EQ(array->id, 18446744073709551615u);
  EXPECT_EQ(array->args, Json::parse(R"(["a",1])"));

  // Key order is free, the unknown key x is ignored and 0 is a valid id.
  auto extra = parse_message(R"({"x":1,"args":[],"method":"m","nonce":")" + kNonce + R"(","id":0})");
  ASSERT_TRUE(extra);
  EXPECT_EQ(extra->id, 0u);

  // Inside the arguments a repeated key keeps its last value, in both forms.
  for (const std::string& text :
       {R"({"id":1,"nonce":")" + kNonce +
            R"(","method":"setSchedule","args":[{"mode":"always","mode":"only","w":{"k":1,"k":2}}]})",
        R"([1,")" + kNonce + R"(","setSchedule",[{"mode":"always","mode":"only","w":{"k":1,"k":2}}]])"}) {
    auto repeated = parse_message(text);
    ASSERT_TRUE(repeated) << text;
    EXPECT_EQ(repeated->args, Json::parse(R"([{"mode":"only","w":{"k":2}}])"));
  }
}

TEST(BridgeMessage, RefusedTexts) {
  // An id must be spelled in plain digits: 1.0, 1e0 and -0 are whole in value and still refused.
  const std::string refused[] = {
      object_text("1.0"),
      object_text("-1"),
      object_text("-0"),
      object_text("1e0"),
      object_text("18446744073709551616"),
      object_text("\"1\""),
      object_text("1", "\"" + kNonce.substr(1) + "\""),            // 31 digits
      object_text("1", "\"" + kNonce.substr(1) + "g\""),           // a "g"
      object_text("1", "\"" + kNonce + "0\""),                     // 33 digits
      object_text("1", "7"),
      R"({"id":1,"id":2,"nonce":")" + kNonce + R"(","method":"m","args":[]})",
      // Any key of the record itself, even one that is ignored, may not repeat.
      R"({"x":1,"x":1,"id":1,"nonce":")" + kNonce + R"(","method":"m","args":[]})",
      R"({"id":1,"nonce":")" + kNonce + R"(","method":"m","args":[],"args":[]})",
      // Nested one level past the reader's limit inside the arguments.
      R"({"id":1,"nonce":")" + kNonce + R"(","method":"setSchedule","args":)" +
          std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']') + "}",
      R"({"nonce":")" + kNonce + R"(","method":"m","args":[]})",
      R"({"id":1,"nonce":")" + kNonce + R"(","method":"m","args":{}})",
      R"({"id":1,"nonce":")" + kNonce + R"(","method":5,"args":[]})",
      R"([1,")" + kNonce + R"(","m"])",
      R"([1,")" + kNonce + R"(","m",[],5])",
      object_text("1") + "x",
      object_text("1") + object_text("2"),
      "\"text\"",
      "",
  };
  for (const std::string& text : refused) {
    EXPECT_FALSE(parse_message(text)) << text;
  }
}

TEST(BridgeMessage, SizeLimitCountsBytes) {
  std::string head = R"({"id":1,"nonce":")" + kNonce + R"(","method":"setWorker","args":[")";
  std::string tail = R"("]})";
  // The padding fills what head and tail leave, so this is the longest accepted text.
  std::string fits = head + std::string(kMaxBridgeText - head.size() - tail.size(), 'a') + tail;
  ASSERT_EQ(fits.size(), 4096u);
  EXPECT_TRUE(parse_message(fits));
  std::string over = head + std::string(kMaxBridgeText - head.size() - tail.size() + 1, 'a') + tail;
  EXPECT_FALSE(parse_message(over));
  // Multi-byte characters count by their UTF-8 bytes.
  std::string wide = head;
  while (wide.size() + tail.size() <= kMaxBridgeText) wide += "\xC3\xA9";
  // With the tail this is at most 4098 bytes but far fewer characters, so a limit counting
  // characters would accept it.
  wide += tail;
  ASSERT_GT(wide.size(), kMaxBridgeText);
  EXPECT_FALSE(parse_message(wide));
}

}  // namespace
}  // namespace kestrova

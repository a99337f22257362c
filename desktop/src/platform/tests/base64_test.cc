/*
 * Checks base64 encoding and strict decoding against fixed pairs, a list of malformed texts and
 * generated data. The fixed pairs pin the exact alphabet and padding, which a round trip alone
 * could not: an encoder and decoder sharing the same mistake would still agree.
 */
#include "platform/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace kestrova {
namespace {

using namespace std::literals;

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Base64Test, Rfc4648Vectors) {
  const std::pair<std::string_view, std::string_view> vectors[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(base64_encode(bytes(plain)), encoded);
    auto decoded = base64_decode_strict(encoded);
    // A failed result must stop the test here, before the next line dereferences it.
    ASSERT_TRUE(decoded.ok()) << encoded;
    EXPECT_EQ(*decoded, bytes(plain)) << encoded;
  }
}

TEST(Base64Test, StrictDecodingAcceptsCanonicalText) {
  // "+/+/" holds the 6-bit values 62, 63, 62, 63, that is 111110 111111 111110 111111, which
  // regroup into the bytes fb ff bf.
  const std::pair<std::string_view, std::vector<std::uint8_t>> cases[] = {
      {"AAAA", {0, 0, 0}},
      {"AA==", {0}},
      {"AAA=", {0, 0}},
      {"////", {0xff, 0xff, 0xff}},
      {"+/+/", {0xfb, 0xff, 0xbf}},
      {"/w==", {0xff}},
      {"//8=", {0xff, 0xff}},
      {"QQ==", {'A'}},
      {"Zm9vZm9v", bytes("foofoo")},
  };
  for (const auto& [text, expected] : cases) {
    auto decoded = base64_decode_strict(text);
    ASSERT_TRUE(decoded.ok()) << text;
    EXPECT_EQ(*decoded, expected) << text;
  }
}

TEST(Base64Test, StrictDecodingRefusesEverythingElse) {
  // "QR==" shows the leftover bits: Q is 010000 and R is 010001, so after the one byte 0x41 the
  // bits 0001 remain, where "QQ==" leaves 0000. The sv suffix on "Zm9\0" keeps the zero byte; as a
  // plain C string it would shrink to "Zm9" and merely repeat the length case.
  const std::string_view refused[] = {
      // Length not a multiple of four (padding missing or extra).
      "Z", "Zg", "Zg=", "Zm9", "Zm9vY", "Zg===", "Zm9v=",
      // Padding in the wrong place or of the wrong size.
      "====", "Z===", "Zm=v", "Zg=a", "=Zg=", "Zg==Zg==", "Zm8=Zm9v", "Zm9v====",
      // Leftover bits that are not zero.
      "QR==", "Zh==", "Zm9=", "AB==", "AAB=", "//9=", "/x==",
      // White space anywhere.
      "Zm9 ", " Zm9", "Zm\n9", "Zm9v\r\n", "Zm9v Zm9", "Zm9\t",
      // Other alphabets and bytes.
      "Zm9-", "ab_c", "-_-_", "Zm9.", "Zm9\xc3", "Zm9\0"sv, "Zm9%",
  };
  for (auto text : refused) {
    EXPECT_FALSE(base64_decode_strict(text).ok()) << '"' << text << '"';
  }
}

TEST(Base64Test, DecodeOfEncodeGivesTheBytesBack) {
  // Lengths from 0 to 70 pass through each remainder modulo 3 many times, and so through each
  // amount of padding.
  for (std::size_t length = 0; length <= 70; ++length) {
    std::vector<std::uint8_t> data(length);
    // The contents vary with position and length, wrapping modulo 256.
    for (std::size_t i = 0; i < length; ++i) data[i] = static_cast<std::uint8_t>(i * 37 + length * 11);
    const std::string encoded = base64_encode(data);
    // Each started group of three bytes takes four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
    EXPECT_EQ(encoded.size(), (length + 2) / 3 * 4);
    auto decoded = base64_decode_strict(encoded);
    ASSERT_TRUE(decoded.ok()) << length;
    EXPECT_EQ(*decoded, data) << length;
  }
  // Every byte value once, in case one of them is mishandled, for example as a negative char.
  std::vector<std::uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  auto decoded = base64_decode_strict(base64_encode(all));
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(*decoded, all);
}

}  // namespace
}  // namespace kestrova

/*
 * Tests SHA-256 and Ed25519 verification against published vectors, then against altered input.
 * The hash is computed in one call, in uneven pieces and from files, and the three ways must agree
 * on the same million-byte text. For signatures, the vectors must verify as given and fail once a
 * bit of message, signature or key changes; further cases cover encodings that have to be refused.
 * Keys, messages and signatures are kept as hex and turned into bytes by from_hex() and as_text().
 */
#include "platform/crypto.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <string>
#include <vector>

#include "platform/atomic_file.h"
#include "tests/support/temp_env.h"

namespace kestrova {
namespace {

// Takes two digits at a time: "af82" gives the bytes 175 and 130, and "" gives none. A last
// unpaired digit is dropped silently, so the tests check the resulting sizes themselves.
std::vector<std::uint8_t> from_hex(std::string_view hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// Built from the iterator range, so zero bytes within a message are kept.
std::string as_text(const std::vector<std::uint8_t>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

// SHA-256 of one million letters "a", expected from the one-call, piecewise and file tests alike.
constexpr const char* kMillionA = "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0";

TEST(CryptoTest, Sha256KnownVectors) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  EXPECT_EQ(sha256_hex(std::string(1000000, 'a')), kMillionA);
}

TEST(CryptoTest, Sha256InPiecesMatchesInOne) {
  const std::string data(1000000, 'a');
  Sha256 sha;
  std::size_t offset = 0;
  // The sizes sit around SHA-256's 64-byte block: 1 + 63 just fills the first block, 64 is a whole
  // one, and 65 leaves one byte over. The large pieces then start off a block boundary with that
  // byte still pending. An empty update must change nothing.
  for (std::size_t piece : {0u, 1u, 63u, 64u, 65u, 4096u, 65536u}) {
    sha.update(data.data() + offset, piece);
    offset += piece;
  }
  // The pieces add up to 69,825 bytes, so the remaining 930,175 go in here.
  sha.update(data.data() + offset, data.size() - offset);
  EXPECT_EQ(sha.hex_digest(), kMillionA);
}

TEST(CryptoTest, Sha256OfAFile) {
  testing::TempDirectory dir;
  // Larger than one 65,536-byte read, and not a multiple of it.
  const auto big = dir.path() / "big";
  // 1,000,000 bytes are 15 full reads and 16,960 bytes more.
  ASSERT_TRUE(write_file_atomically(big, std::string(1000000, 'a')).ok());
  auto digest = sha256_file_hex(big);
  ASSERT_TRUE(digest.ok()) << digest.error().full_with_path();
  EXPECT_EQ(*digest, kMillionA);

  // Exactly one read long: the end of the data falls together with the end of a full read, so
  // nothing may be lost or hashed twice there.
  const auto exact = dir.path() / "exact";
  const std::string chunk(65536, 'x');
  ASSERT_TRUE(write_file_atomically(exact, chunk).ok());
  EXPECT_EQ(*sha256_file_hex(exact), sha256_hex(chunk));

  // An empty file is a valid input with the digest of no bytes, not an error.
  const auto empty = dir.path() / "empty";
  ASSERT_TRUE(write_file_atomically(empty, "").ok());
  EXPECT_EQ(*sha256_file_hex(empty), sha256_hex(""));
}

TEST(CryptoTest, Sha256OfAMissingFileOrADirectoryIsAnError) {
  testing::TempDirectory dir;
  auto missing = sha256_file_hex(dir.path() / "missing");
  ASSERT_FALSE(missing.ok());
  // The message has to name the path as well as the system's reason, which here is the
  // untranslated text for ENOENT.
  EXPECT_EQ(missing.error().full_with_path(), (dir.path() / "missing").string() + ": No such file or directory");
  // Linux lets a directory be opened read-only and fails only the read, with EISDIR, so this
  // exercises a different failure from the missing file.
  EXPECT_FALSE(sha256_file_hex(dir.path()).ok());
}

// All fields but `name` are hex: the message "72" means the single byte 0x72, not two characters.
// `name` only labels failures.
struct Ed25519Vector {
  const char* name;
  const char* public_key;
  const char* message;
  const char* signature;
};

// RFC 8032, section 7.1.
const Ed25519Vector kVectors[] = {
    {"TEST 1",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a",
     "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e3970"
     "1cf9b46bd25bf5f0595bbe24655141438e7a100b"},
    {"TEST 2",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c",
     "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613"
     "d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
    {"TEST 3",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025",
     "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760"
     "984dc6594a7c15e9716ed28dc027beceea1ec40a"},
    {"TEST 1024",
     "278117fc144c72340f67d0f2316e8386ceffbf2b2428c9c51fef7c597f1d426e",
     "08b8b2b733424243760fe426a4b54908632110a66c2f6591eabd3345e3e4eb98fa6e264bf09efe12ee50f8f5"
     "4e9f77b1e355f6c50544e23fb1433ddf73be84d879de7c0046dc4996d9e773f4bc9efe5738829adb26c81b37"
     "c93a1b270b20329d658675fc6ea534e0810a4432826bf58c941efb65d57a338bbd2e26640f89ffbc1a858efc"
     "b8550ee3a5e1998bd177e93a7363c344fe6b199ee5d02e82d522c4feba15452f80288a821a579116ec6dad2b"
     "3b310da903401aa62100ab5d1a36553e06203b33890cc9b832f79ef80560ccb9a39ce767967ed628c6ad573c"
     "b116dbefefd75499da96bd68a8a97b928a8bbc103b6621fcde2beca1231d206be6cd9ec7aff6f6c94fcd7204"
     "ed3455c68c83f4a41da4af2b74ef5c53f1d8ac70bdcb7ed185ce81bd84359d44254d95629e9855a94a7c1958"
     "d1f8ada5d0532ed8a5aa3fb2d17ba70eb6248e594e1a2297acbbb39d502f1a8c6eb6f1ce22b3de1a1f40cc24"
     "554119a831a9aad6079cad88425de6bde1a9187ebb6092cf67bf2b13fd65f27088d78b7e883c8759d2c4f5c6"
     "5adb7553878ad575f9fad878e80a0c9ba63bcbcc2732e69485bbc9c90bfbd62481d9089beccf80cfe2df16a2"
     "cf65bd92dd597b0707e0917af48bbb75fed413d238f5555a7a569d80c3414a8d0859dc65a46128bab27af87a"
     "71314f318c782b23ebfe808b82b0ce26401d2e22f04d83d1255dc51addd3b75a2b1ae0784504df543af8969b"
     "e3ea7082ff7fc9888c144da2af58429ec96031dbcad3dad9af0dcbaaaf268cb8fcffead94f3c7ca495e056a9"
     "b47acdb751fb73e666c6c655ade8297297d07ad1ba5e43f1bca32301651339e22904cc8c42f58c30c04aafdb"
     "038dda0847dd988dcda6f3bfd15c4b4c4525004aa06eeff8ca61783aacec57fb3d1f92b0fe2fd1a85f672451"
     "7b65e614ad6808d6f6ee34dff7310fdc82aebfd904b01e1dc54b2927094b2db68d6f903b68401adebf5a7e08"
     "d78ff4ef5d63653a65040cf9bfd4aca7984a74d37145986780fc0b16ac451649de6188a7dbdf191f64b5fc5e"
     "2ab47b57f7f7276cd419c17a3ca8e1b939ae49e488acba6b965610b5480109c8b17b80e1b7b750dfc7598d5d"
     "5011fd2dcc5600a32ef5b52a1ecc820e308aa342721aac0943bf6686b64b2579376504ccc493d97e6aed3fb0"
     "f9cd71a43dd497f01f17c0e2cb3797aa2a2f256656168e6c496afc5fb93246f6b1116398a346f1a641f3b041"
     "e989f7914f90cc2c7fff357876e506b50d334ba77c225bc307ba537152f3f1610e4eafe595f6d9d90d11faa9"
     "33a15ef1369546868a7f3a45a96768d40fd9d03412c091c6315cf4fde7cb68606937380db2eaaa707b4c4185"
     "c32eddcdd306705e4dc1ffc872eeee475a64dfac86aba41c0618983f8741c5ef68d3a101e8a3b8cac60c905c"
     "15fc910840b94c00a0b9d0",
     "0aab4c900501b3e24d7cdf4663326a3a87df5e4843b2cbdb67cbf6e460fec350aa5371b1508f9f4528ecea23"
     "c436d94b5e8fcd4f681e30a6ac00a9704a188a03"},
};

// ed25519_verify() gets bare pointers and no lengths for key and signature, so callers must pass
// vectors of at least 32 and 64 bytes.
bool verify(const std::vector<std::uint8_t>& key, const std::vector<std::uint8_t>& signature,
            const std::string& message) {
  return ed25519_verify(key.data(), signature.data(), message);
}

TEST(CryptoTest, Ed25519Rfc8032VectorsVerify) {
  for (const auto& v : kVectors) {
    const auto key = from_hex(v.public_key);
    const auto signature = from_hex(v.signature);
    const auto message = as_text(from_hex(v.message));
    // Fatal assertions, because a shorter vector would be read past its end by verify().
    ASSERT_EQ(key.size(), 32u) << v.name;
    ASSERT_EQ(signature.size(), 64u) << v.name;
    EXPECT_TRUE(verify(key, signature, message)) << v.name;
  }
  // Catches a line lost from the long hex literal above.
  EXPECT_EQ(from_hex(kVectors[3].message).size(), 1023u);
}

// Trying each bit of each vector would be slow, so the loops sample with odd steps. An odd step
// shares no factor with 8, so a long enough run still hits each bit position within a byte.
TEST(CryptoTest, Ed25519RefusesAnyFlippedBit) {
  for (const auto& v : kVectors) {
    const auto key = from_hex(v.public_key);
    const auto signature = from_hex(v.signature);
    const auto message = as_text(from_hex(v.message));
    // The 1,023-byte message gives 135 positions; the one-byte and two-byte messages give only bit
    // 0, and the empty one gives none.
    for (std::size_t bit = 0; bit < 8 * message.size(); bit += 61) {
      auto changed = message;
      // Bit 61, for example, is bit 5 of byte 7: 61 / 8 = 7 and 61 % 8 = 5.
      changed[bit / 8] = static_cast<char>(changed[bit / 8] ^ (1 << (bit % 8)));
      EXPECT_FALSE(verify(key, signature, changed)) << v.name << " message bit " << bit;
    }
    // Adds one zero byte, which also gives the empty message an altered form. A verifier that
    // stopped at a zero byte would miss the change.
    EXPECT_FALSE(verify(key, signature, message + '\0')) << v.name << " longer message";
    // Covers both halves of the signature: bits below 256 belong to R, the rest to S.
    for (std::size_t bit = 0; bit < 512; bit += 7) {
      auto changed = signature;
      changed[bit / 8] ^= static_cast<std::uint8_t>(1 << (bit % 8));
      EXPECT_FALSE(verify(key, changed, message)) << v.name << " signature bit " << bit;
    }
    // A changed key either no longer decodes to a curve point or decodes to a different one, and
    // both must end in refusal. The last position is bit 255, the sign bit of the encoded point.
    for (std::size_t bit = 0; bit < 256; bit += 5) {
      auto changed = key;
      changed[bit / 8] ^= static_cast<std::uint8_t>(1 << (bit % 8));
      EXPECT_FALSE(verify(changed, signature, message)) << v.name << " key bit " << bit;
    }
    // Another vector's key does not fit.
    EXPECT_FALSE(verify(from_hex(kVectors[(&v - kVectors + 1) % 4].public_key), signature, message));
  }
}

TEST(CryptoTest, Ed25519RefusesANonCanonicalS) {
  // S + L verifies in the group arithmetic, but a signature needs S < L.
  const std::uint8_t kL[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                               0xa2, 0xde, 0xf9, 0xde, 0x14, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                               0, 0, 0, 0x10};
  // S is the second half of the signature, bytes 32 to 63, stored least significant byte first
  // like `kL`, so the addition runs upwards from index 0.
  const auto& v = kVectors[0];
  auto signature = from_hex(v.signature);
  unsigned carry = 0;
  for (int i = 0; i < 32; ++i) {
    // At most 255 + 255 + 1 = 511, so the carry is 0 or 1. The first step here is 0x5f + 0xed =
    // 0x14c, which stores 0x4c and carries 1.
    unsigned sum = signature[32 + i] + kL[i] + carry;
    signature[32 + i] = static_cast<std::uint8_t>(sum);
    carry = sum >> 8;
  }
  // Had a carry been lost, the bytes would hold some number other than S + L, and a refusal would
  // say nothing about the range check.
  ASSERT_EQ(carry, 0u);
  EXPECT_FALSE(verify(from_hex(v.public_key), signature, ""));
}

TEST(CryptoTest, Ed25519RefusesKeysOffTheCurveAndZeroSignatures) {
  const auto& v = kVectors[0];
  const std::vector<std::uint8_t> zeros(64, 0);
  // Leaving out the sign bit, this encodes 2^255 - 1, which is above the field prime 2^255 - 19
  // and so is no valid coordinate.
  const std::vector<std::uint8_t> ones(32, 0xff);
  EXPECT_FALSE(verify(from_hex(v.public_key), zeros, ""));
  // The signature is a genuine one, so the key is the only reason for refusal.
  EXPECT_FALSE(verify(ones, from_hex(v.signature), ""));
  EXPECT_FALSE(verify(std::vector<std::uint8_t>(32, 0), zeros, ""));
}

}  // namespace
}  // namespace kestrova

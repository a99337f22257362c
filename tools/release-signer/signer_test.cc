// The kestrova-sign-release command as the publisher and the dev server run it.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>

#include "platform/base64.h"
#include "platform/json.h"
#include "tests/support/child_processes.h"
#include "tests/support/temp_env.h"
#include "update/manifest.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using testing::run_program;
using testing::TempDirectory;

// Reads the bytes unchanged, line feeds included. A file that cannot be opened gives an empty
// string.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Follows one key pair through the whole path: the command creates it, openssl confirms the public
// half, and the application's own verify_release accepts a record signed with it.
TEST(SignerCommand, KeygenThenSignMakesAManifestThatVerifies) {
  TempDirectory tmp;
  const fs::path key = tmp.path() / "release.key";
  const fs::path pub = tmp.path() / "release.pub";
  auto made = run_program({KESTROVA_SIGNER, "keygen", key.string(), pub.string()});
  ASSERT_EQ(made.status, 0) << made.err;
  std::string public_text = read_all(pub);
  // 44 base64 characters for the 32-byte key, plus the line feed.
  ASSERT_EQ(public_text.size(), 45u);
  EXPECT_EQ(public_text.back(), '\n');
  struct stat st;
  ASSERT_EQ(::stat(key.c_str(), &st), 0);
  // The mask drops the file type bits and leaves only the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The same public key as openssl derives from the private key file (the
  // last 32 bytes of the DER form, as the dev PKI script takes them).
  auto der = run_program({"openssl", "pkey", "-in", key.string(), "-pubout", "-outform", "DER"});
  ASSERT_EQ(der.status, 0);
  ASSERT_GE(der.out.size(), 32u);
  // In DER an Ed25519 public key is a fixed 12-byte header followed by the 32 raw bytes, so the
  // tail is the key.
  std::string raw = der.out.substr(der.out.size() - 32);
  EXPECT_EQ(public_text, base64_encode(reinterpret_cast<const std::uint8_t*>(raw.data()), 32) + "\n");

  // A record laid out freely, with non-ASCII text, is signed as the app reads it.
  const fs::path record = tmp.path() / "release.json";
  // The stream is a temporary, closed at the end of this statement, so the record is fully on disk
  // before the signer starts.
  std::ofstream(record, std::ios::binary)
      << "{\n  \"version\": \"0.5.0\", \"min_supported\": \"0.4.0\",\n"
         "  \"notes\": \"Stabilit\xC3\xA9 \xF0\x9F\x9A\x80\",\n"
         "  \"artifacts\": {\"linux-x86_64\": {\"url\": \"https://primary.kestrova.test/static/releases/k\","
         " \"sha256\": \"" + std::string(64, 'a') + "\", \"size\": 5}}\n}\n";
  auto signed_run = run_program({KESTROVA_SIGNER, "sign", key.string(), record.string()});
  ASSERT_EQ(signed_run.status, 0) << signed_run.err;
  // The signer builds its output by joining strings, so parsing it shows that the pasted record
  // and signature form one valid document.
  auto doc = parse_json_strict(signed_run.out);
  ASSERT_TRUE(doc.ok()) << signed_run.out;
  ASSERT_TRUE(doc->contains("app_update") && doc->contains("app_update_signature"));
  EXPECT_EQ(doc->size(), 2u);
  auto release = verify_release(*doc, public_text);
  ASSERT_TRUE(release.ok()) << release.error().full_with_path();
  // The accented letter and the emoji must come back byte for byte, since canonical form and
  // parser both handle them on the way.
  EXPECT_EQ(release->notes, "Stabilit\xC3\xA9 \xF0\x9F\x9A\x80");
  // 64 signature bytes make 22 base64 groups of 4, so 88 characters.
  EXPECT_EQ((*doc)["app_update_signature"].get<std::string>().size(), 88u);

  // An existing private key is never overwritten.
  std::string before = read_all(key);
  // Both files exist by now; the run stops at the private one, which is written first.
  auto again = run_program({KESTROVA_SIGNER, "keygen", key.string(), pub.string()});
  EXPECT_NE(again.status, 0);
  EXPECT_EQ(read_all(key), before);
}

TEST(SignerCommand, RefusesBadInput) {
  TempDirectory tmp;
  const fs::path key = tmp.path() / "k";
  // Asserted, so the later failures cannot come from a missing key file.
  ASSERT_EQ(run_program({KESTROVA_SIGNER, "keygen", key.string(), (tmp.path() / "p").string()}).status, 0);
  const fs::path bad = tmp.path() / "bad.json";
  // Cut off after the colon, so it is not valid JSON.
  std::ofstream(bad) << "{\"version\":";
  auto not_json = run_program({KESTROVA_SIGNER, "sign", key.string(), bad.string()});
  EXPECT_EQ(not_json.status, 1);
  // The message goes to stderr, so output redirected to a file never holds part of a manifest.
  EXPECT_EQ(not_json.out, "");
  auto no_key = run_program({KESTROVA_SIGNER, "sign", bad.string(), bad.string()});
  EXPECT_EQ(no_key.status, 1);
  // No arguments here and only two below, where the command wants three: both end in the usage
  // text and status 2, before any file is read.
  EXPECT_EQ(run_program({KESTROVA_SIGNER}).status, 2);
  EXPECT_EQ(run_program({KESTROVA_SIGNER, "sign", key.string()}).status, 2);
}

}  // namespace
}  // namespace kestrova

// The signed manifest: canonical bytes, signature checks in order, versions
// and the trusted-download rule.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/base64.h"
#include "platform/json.h"
#include "tests/support/child_processes.h"
#include "tests/support/files.h"
#include "tests/support/temp_env.h"
#include "update/canonical_json.h"
#include "update/manifest.h"
#include "update/tests/test_key.h"
#include "update/version.h"

namespace kestrova {
namespace {

using testing::run_program;
using testing::TempDirectory;
using testing::test_key;

// A repeated name keeps its last value. On bad input this records a failure and returns a null
// value so that the caller can go on; ASSERT macros can't be used in a function that returns a
// value.
Json parse(std::string_view text) {
  auto doc = parse_json_last_wins(text);
  EXPECT_TRUE(doc.ok()) << text;
  return doc.ok() ? *doc : Json();
}

// Hands the release text to the signer and returns the whole document, with "app_update" and
// "app_update_signature". An empty string stands for a failed signing, already recorded here, and
// parse() will then complain as well.
std::string signed_doc(std::string_view release_text, const signer::KeyPair& key = test_key()) {
  auto doc = signer::sign_release(key.private_pem, release_text);
  EXPECT_TRUE(doc.ok());
  return doc.ok() ? *doc : "";
}

// The names are deliberately not in sorted order, so signing and verifying agree only if both
// bring the record into canonical form first.
constexpr std::string_view kRelease =
    R"({"version":"0.5.0","min_supported":"0.3.0","notes":"Faster start",)"
    R"("artifacts":{"linux-x86_64":{"url":"https://primary.kestrova.test/static/releases/k.AppImage",)"
    R"("sha256":"00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff","size":10}}})";

// --- canonical bytes ---------------------------------------------------------

TEST(CanonicalJson, TheFiftyNineByteExample) {
  Json value = parse(R"({"version":"1.2","notes":"Résumé","artifacts":{}})");
  std::string bytes = canonical_json(value);
  EXPECT_EQ(bytes, R"({"artifacts":{},"notes":"R\u00e9sum\u00e9","version":"1.2"})");
  EXPECT_EQ(bytes.size(), 59u);
}

// The inputs go through parse() first, so canonical_json sees values and not their spelling. That
// is why a raw emoji and its escaped form give the same output. The largest 64-bit integer is
// among the numbers because passing it through a double would change its digits.
TEST(CanonicalJson, WritesEveryKindOfValue) {
  struct Case {
    std::string_view input;
    std::string_view canonical;
  };
  const Case cases[] = {
      // Sorted at every level; arrays keep their order; no white space.
      {R"( { "b" : 1 , "a" : { "d" : [3, 1, {"y":0,"x":0}] , "c" : null } } )",
       R"({"a":{"c":null,"d":[3,1,{"x":0,"y":0}]},"b":1})"},
      // A repeated name keeps its last value.
      {R"({"a":1,"a":2})", R"({"a":2})"},
      {R"([true,false,null,-5,0,18446744073709551615])", R"([true,false,null,-5,0,18446744073709551615])"},
      // The short escapes, other controls as \u00XX, solidus as is.
      {R"("\"\\\b\f\n\r\t\u0001\u001f/\/")", R"("\"\\\b\f\n\r\t\u0001\u001f//")"},
      // Non-ASCII as lowercase UTF-16 escapes, above U+FFFF as a surrogate pair.
      {"\"é\"", R"("\u00e9")"},
      {"\"\xF0\x9F\x98\x80\"", R"("\ud83d\ude00")"},
      {R"("\ud83d\ude00")", R"("\ud83d\ude00")"},
      {"\"\xE2\x82\xAC\"", R"("\u20ac")"},
      // DEL, raw or escaped, comes out as \u007f.
      {"\"a\x7f" "b\"", R"("a\u007fb")"},
      {R"("\u007F")", R"("\u007f")"},
      // Names are sorted by their UTF-8 bytes before escaping, and escaped too.
      {"{\"\xC3\xA9\":1,\"z\":2,\"Z\":3,\"\xF0\x9F\x98\x80\":4}",
       R"({"Z":3,"z":2,"\u00e9":1,"\ud83d\ude00":4})"},
  };
  // For U+1F600, subtracting 0x10000 leaves 0xF600; its top ten bits give d83d and its low ten
  // de00. In the sorting case the bytes are Z 5A, z 7A, é C3 and the emoji F0. Sorting after
  // escaping would put é between Z and z, since a backslash is 5C.
  for (const auto& c : cases) EXPECT_EQ(canonical_json(parse(c.input)), c.canonical) << c.input;
}

// --- signatures --------------------------------------------------------------

// Signs bytes written by hand with the openssl command, not with our own
// canonical code, and checks that our verifier accepts exactly those bytes.
TEST(VerifyRelease, AcceptsASignatureMadeIndependently) {
  // Needs an openssl command that supports Ed25519. Key, message and signature pass through files
  // in this temporary directory.
  TempDirectory dir;
  auto key = dir.path() / "key.pem";
  auto message = dir.path() / "message";
  auto sig = dir.path() / "sig";
  ASSERT_EQ(run_program({"openssl", "genpkey", "-algorithm", "ed25519", "-out", key}).status, 0);
  auto pub = run_program({"openssl", "pkey", "-in", key, "-pubout", "-outform", "DER"});
  ASSERT_EQ(pub.status, 0);
  ASSERT_GE(pub.out.size(), 32u);
  // The DER form of an Ed25519 public key ends with the 32 raw key bytes, after a header naming
  // the algorithm. The verifier wants just those bytes, in base64.
  std::string tail = pub.out.substr(pub.out.size() - 32);
  std::string public_text =
      base64_encode(reinterpret_cast<const std::uint8_t*>(tail.data()), 32) + "\n";

  // The sorted compact form with é, an emoji and DEL escaped, typed out.
  const std::string canonical =
      R"({"artifacts":{"linux-x86_64":{"sha256":"ab","size":7,"url":"https://x/y"}},)"
      R"("min_supported":"0.1","notes":"Caf\u00e9 \ud83d\ude80 a\u007fb \"q\" \\ \n/",)"
      R"("version":"1.0"})";
  // The bytes must reach the file exactly, since one added line feed would change what is signed.
  // The unnamed stream is closed at the end of this statement, before openssl reads the file.
  std::ofstream(message, std::ios::binary) << canonical;
  // Ed25519 signs the message itself and not a digest made beforehand, which is what -rawin asks
  // for.
  ASSERT_EQ(run_program({"openssl", "pkeyutl", "-sign", "-rawin", "-inkey", key, "-in", message,
                         "-out", sig})
                .status,
            0);
  std::string sig_bytes = testing::file_text(sig);
  // An Ed25519 signature is always 64 bytes, so another length means that the command wrote
  // something else.
  ASSERT_EQ(sig_bytes.size(), 64u);
  std::string sig_text =
      base64_encode(reinterpret_cast<const std::uint8_t*>(sig_bytes.data()), sig_bytes.size());

  // The same record as a server might send it: other order, white space, raw
  // UTF-8 and a raw DEL.
  const std::string record =
      "{ \"version\" : \"1.0\",\n  \"notes\": \"Caf\xC3\xA9 \xF0\x9F\x9A\x80 a\x7f" "b \\\"q\\\" \\\\ \\n\\/\",\n"
      "  \"artifacts\": {\"linux-x86_64\": {\"url\": \"https://x/y\", \"size\": 7, \"sha256\": \"ab\"}},\n"
      "  \"min_supported\": \"0.1\" }";
  // The signature covers the value of "app_update" alone, so the order of the two outer names and
  // the space between them don't matter.
  std::string doc = "{\"app_update_signature\": \"" + sig_text + "\", \"app_update\": " + record + "}";
  auto release = verify_release(parse(doc), public_text);
  ASSERT_TRUE(release.ok()) << release.error().full_with_path();
  EXPECT_EQ(release->version, "1.0");
  // The parsed notes hold the characters themselves: \/ has become a plain slash and \n a line
  // feed. The literal is split after \x7f because C++ would otherwise read the following b as
  // another hex digit.
  EXPECT_EQ(release->notes, "Caf\xC3\xA9 \xF0\x9F\x9A\x80 a\x7f" "b \"q\" \\ \n/");
  EXPECT_EQ(release->artifacts.at("linux-x86_64").size, 7u);

  // The escaped spelling of the same characters verifies too.
  std::string escaped = doc;
  escaped.replace(escaped.find("Caf\xC3\xA9"), 5, "Caf\\u00e9");
  EXPECT_TRUE(verify_release(parse(escaped), public_text).ok());

  // Any changed character of a signed string breaks it.
  for (auto [from, to] : std::vector<std::pair<std::string, std::string>>{
           {"\"1.0\"", "\"1.1\""}, {"https://x/y", "https://x/z"}, {"a\x7f" "b", "a\x7f" "c"},
           {"Caf\xC3\xA9", "Cafe"}, {"\"size\": 7", "\"size\": 8"}}) {
    std::string edited = doc;
    // The edits leave valid JSON with the right types, so the signature is what refuses them. Each
    // `from` has to occur in `doc` exactly as written; if it didn't, replace would throw
    // out_of_range.
    edited.replace(edited.find(from), from.size(), to);
    auto r = verify_release(parse(edited), public_text);
    ASSERT_FALSE(r.ok()) << to;
    EXPECT_EQ(r.error().message(), "signature error") << to;
  }
}

TEST(VerifyRelease, SignerOutputVerifiesInAnyLayout) {
  std::string doc = signed_doc(kRelease);
  auto release = verify_release(parse(doc), test_key().public_text);
  ASSERT_TRUE(release.ok()) << release.error().full_with_path();
  EXPECT_EQ(release->version, "0.5.0");
  EXPECT_EQ(release->min_supported, "0.3.0");
  EXPECT_EQ(release->notes, "Faster start");
  // Re-laid out with other order and white space: the same signature holds.
  Json reordered = parse(doc);
  // The indented text differs from what the signer wrote in its white space alone, which canonical
  // form drops.
  std::string pretty = reordered.dump(4);
  EXPECT_TRUE(verify_release(parse(pretty), test_key().public_text).ok());
  // White space around the built-in key text is trimmed.
  std::string key = "  " + test_key().public_text.substr(0, 44) + " \n\t";
  EXPECT_TRUE(verify_release(parse(doc), key).ok());
}

// Checks run from the document's shape to the signature's presence and encoding, then the key,
// then the signature itself. A case with two things wrong shows which is reported first.
TEST(VerifyRelease, ChecksRunInOrderWithTheirMessages) {
  const std::string& key = test_key().public_text;
  Json good = parse(signed_doc(kRelease));
  const std::string sig = good["app_update_signature"];
  // Works on a copy of the valid document, so the signature field is all that differs from one
  // that verifies.
  auto with_sig = [&](Json value) {
    Json doc = good;
    doc["app_update_signature"] = std::move(value);
    return doc;
  };
  // 63 bytes encode to 84 characters of correct base64 without padding. The decoder accepts them,
  // so the wrong length has to surface later, as a signature error.
  std::vector<std::uint8_t> short_sig(63, 1);
  struct Case {
    std::string name;
    Json doc;
    std::string key;
    std::string message;
  };
  // Messages for bad encodings are taken from base64_decode_strict itself, so these cases require
  // its error to be passed on unchanged. A 64-byte signature has 88 characters, two of them
  // padding, so keeping 86 removes just the padding. "AAAA" is valid base64 but holds three bytes,
  // while the key of exclamation marks has the right 44 characters and the wrong alphabet.
  const Case cases[] = {
      {"array", Json::array(), key, "Missing signed release"},
      {"no app_update", Json{{"app_update_signature", sig}}, key, "Missing signed release"},
      {"no signature", Json{{"app_update", good["app_update"]}}, key, "Missing signature"},
      {"signature not a string", with_sig(5), key, "Missing signature"},
      {"trailing line feed", with_sig(sig + "\n"), key,
       base64_decode_strict(sig + "\n").error().message()},
      {"trailing space", with_sig(sig + " "), key, base64_decode_strict(sig + " ").error().message()},
      {"unpadded", with_sig(sig.substr(0, 86)), key,
       base64_decode_strict(sig.substr(0, 86)).error().message()},
      {"short key", good, "AAAA", "Invalid public key"},
      {"key not base64", good, std::string(43, '!') + "=", "Invalid public key"},
      // A bad signature encoding is reported before a bad key.
      {"bad signature, bad key", with_sig("!"), "AAAA", base64_decode_strict("!").error().message()},
      {"other key", good, signer::generate_key_pair()->public_text, "signature error"},
      {"63-byte signature", with_sig(base64_encode(short_sig)), key, "signature error"},
  };
  for (const auto& c : cases) {
    auto r = verify_release(c.doc, c.key);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().message(), c.message) << c.name;
  }
  // A key that is not a curve point: a signature error with a reason.
  auto no_point = verify_release(good, base64_encode(std::vector<std::uint8_t>(32, 0xFF)));
  ASSERT_FALSE(no_point.ok());
  EXPECT_EQ(no_point.error().message(), "signature error");
  // The message is the same as for a mismatch; the reason is expected among the causes.
  EXPECT_FALSE(no_point.error().causes().empty());
}

// The records are signed as they stand, so their shape is judged after a signature that holds. A
// missing "notes" is allowed but null is not, and unknown fields are ignored.
TEST(VerifyRelease, ReadsTheSignedRecordStrictly) {
  const std::string artifact =
      R"({"url":"https://primary.kestrova.test/static/releases/k","sha256":"ab","size":3})";
  struct Case {
    std::string record;
    std::string message;  // empty: accepted
  };
  const Case cases[] = {
      {R"({"version":"0.5","min_supported":"0.5","artifacts":{}})", ""},
      {R"({"version":"0.5","min_supported":"0.5.0.1","artifacts":{}})", "Invalid minimum release"},
      {R"({"version":"0.5","min_supported":"0.4","notes":null,"artifacts":{}})",
       "invalid type for field `notes`: expected a string"},
      {R"({"min_supported":"0.4","artifacts":{}})", "missing field `version`"},
      {R"({"version":"0.5","artifacts":{}})", "missing field `min_supported`"},
      {R"({"version":"0.5","min_supported":"0.4"})", "missing field `artifacts`"},
      {R"({"version":5,"min_supported":"0.4","artifacts":{}})",
       "invalid type for field `version`: expected a string"},
      {R"({"version":"0.5","min_supported":"0.4","artifacts":[]})",
       "invalid type for field `artifacts`: expected a map"},
      {R"({"version":"v0.5","min_supported":"0.4","artifacts":{}})", "Invalid version"},
      {R"({"version":"0.5","min_supported":"0.4x","artifacts":{}})", "Invalid version"},
      {R"({"version":"0.5","min_supported":"4294967296.0","artifacts":{}})",
       "number too large to fit in target type"},
      {R"(["0.5","0.4","notes",{}])", ""},
      {R"(["0.5","0.4",{}])", "invalid length 3, expected struct Release with 4 elements"},
      {R"({"version":"0.5","min_supported":"0.4","artifacts":{"x":["u","s",1]}})", ""},
      {R"({"version":"0.5","min_supported":"0.4","artifacts":{"x":["u","s"]}})",
       "invalid length 2, expected struct Artifact with 3 elements"},
      {R"({"version":"0.5","min_supported":"0.4","extra":[1.5],"artifacts":{"linux-x86_64":)" +
           artifact + "}}",
       ""},
      {R"({"version":"0.5","min_supported":"0.4","artifacts":{"x":{"url":"u","sha256":"s","size":-1}}})",
       "invalid value for field `size`: -1, expected u64"},
      {R"({"version":"0.5","min_supported":"0.4","artifacts":{"x":{"url":"u","sha256":"s","size":1.0}}})",
       "invalid type for field `size`: expected u64"},
      {R"({"version":"0.5","min_supported":"0.4","artifacts":{"x":{"url":"u","sha256":"s","size":1e3}}})",
       "invalid type for field `size`: expected u64"},
      {R"({"version":"0.5","min_supported":"0.4","artifacts":{"x":{"url":"u","size":1}}})",
       "missing field `sha256`"},
  };
  for (const auto& c : cases) {
    // The record goes through the signer before verification, so each one must be valid JSON,
    // whatever its fields hold.
    auto r = verify_release(parse(signed_doc(c.record)), test_key().public_text);
    if (c.message.empty()) {
      EXPECT_TRUE(r.ok()) << c.record << ": " << (r.ok() ? "" : r.error().full_with_path());
    } else {
      ASSERT_FALSE(r.ok()) << c.record;
      EXPECT_EQ(r.error().message(), c.message) << c.record;
    }
  }
  // Relies on the first case being an accepted record without "notes"; keep it first when adding
  // cases.
  auto no_notes = verify_release(parse(signed_doc(cases[0].record)), test_key().public_text);
  ASSERT_TRUE(no_notes.ok());
  EXPECT_EQ(no_notes->notes, "");
}

// --- versions ----------------------------------------------------------------

TEST(Version, ParsesAndOrders) {
  // Returns a default Version after recording the failure, so a comparison below may report a
  // second failure for the same bad text.
  auto v = [](std::string_view text) {
    auto r = parse_version(text);
    EXPECT_TRUE(r.ok()) << text;
    return r.ok() ? *r : Version{};
  };
  // Missing parts count as zero, up to four parts in all.
  EXPECT_EQ(v("1.2"), v("1.2.0.0"));
  EXPECT_EQ(v("1.2"), v("1.2.0"));
  EXPECT_EQ(v("01.02"), v("1.2"));
  // 4294967295 is the largest value a 32-bit part can hold, and it must come through unchanged.
  EXPECT_EQ(v("4294967295.0").parts[0], 4294967295u);
  EXPECT_LT(v("0.4.0"), v("0.4.0.1"));
  EXPECT_LT(v("0.4.9"), v("0.5"));
  EXPECT_LT(v("0.10"), v("1.0"));
  EXPECT_LT(v("2.9"), v("2.10"));  // numbers, not text
  EXPECT_GT(v("1.0.0.1"), v("1.0"));
  // Two to four parts are needed, so "1" has too few and "1.2.3.4.5" too many. Signs, spaces and
  // empty parts are refused, and so are digits outside ASCII: the bytes D9 A1 are the Arabic-Indic
  // digit one. To give the malformed piece priority, the parser can't stop at the first part that
  // overflows.
  for (std::string_view bad : {"1", "", "1.2.3.4.5", "1..2", ".1", "1.", "a1.2", "+1.2", "-1.2",
                               "1.2-beta", " 1.2", "1.2 ", "1.x", "1,2", "\xD9\xA1.2",
                               // A malformed piece wins over a too large one before it.
                               "4294967296.x", "99999999999.1.2-beta", "4294967296..1"}) {
    auto r = parse_version(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().message(), "Invalid version") << bad;
  }
  // The text is well formed, but its second part is 2 to the power of 32, one more than fits, so
  // the message differs from the one for malformed text.
  auto big = parse_version("1.4294967296");
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error().message(), "number too large to fit in target type");
}

// --- the artifact for this platform --------------------------------------------

TEST(SelectArtifact, TrustsOnlyTheReleasePathOnTheOrigin) {
  const std::string origin = "https://primary.kestrova.test";
  const std::string good_sha(64, 'a');
  struct Case {
    std::string url;
    // The leading "=" marks success, which lets one field hold either kind of result; no error
    // message here starts with it.
    std::string outcome;  // the error message, or "=" + the URL to fetch
    // Size and digest default to valid values, so a row that gives just a URL and an outcome tests
    // the URL alone.
    std::uint64_t size = 10;
    std::string sha256 = std::string(64, 'a');
  };
  // URLs are judged after normalising: the default port 443 goes, scheme and host become lower
  // case, and /./a/../k shrinks to /k. The path must still be under /static/releases/ after that,
  // so ".." and its escaped form %2e%2e fail by leading to /static/k. An empty query or fragment
  // counts as one. The size limit is 512 × 1024 × 1024 = 536870912, inclusive.
  const Case cases[] = {
      {origin + "/static/releases/k.AppImage", "=" + origin + "/static/releases/k.AppImage"},
      {"https://primary.kestrova.test:443/static/releases/k", "=" + origin + "/static/releases/k"},
      {"HTTPS://Primary.KESTROVA.test/static/releases/./a/../k", "=" + origin + "/static/releases/k"},
      {origin + "/static/releases/", "=" + origin + "/static/releases/"},
      {"https://primary.kestrova.test:8443/static/releases/k", "Untrusted download"},
      {"http://primary.kestrova.test/static/releases/k", "Untrusted download"},
      {"https://backup.kestrova.test/static/releases/k", "Untrusted download"},
      {"https://primary.kestrova.test.evil/static/releases/k", "Untrusted download"},
      {"https://user@primary.kestrova.test/static/releases/k", "Untrusted download"},
      {"https://:pw@primary.kestrova.test/static/releases/k", "Untrusted download"},
      {origin + "/static/releases", "Untrusted download"},
      {origin + "/static/releasesX/k", "Untrusted download"},
      {origin + "/static/releases/../k", "Untrusted download"},
      {origin + "/static/releases/%2e%2e/k", "Untrusted download"},
      {origin + "/static/releases/k?", "Untrusted download"},
      {origin + "/static/releases/k?v=1", "Untrusted download"},
      {origin + "/static/releases/k#", "Untrusted download"},
      {origin + "/static/releases/k#top", "Untrusted download"},
      // Sanity is judged only after trust.
      {origin + "/static/releases/k", "Invalid artifact", 0},
      {origin + "/static/releases/k", "Invalid artifact", 536870913},
      {origin + "/static/releases/k", "=" + origin + "/static/releases/k", 536870912},
      {origin + "/static/releases/k", "Invalid artifact", 10, std::string(63, 'a')},
      {origin + "/static/releases/k", "Invalid artifact", 10, std::string(65, 'a')},
      {origin + "/static/releases/k", "Invalid artifact", 10, std::string(63, 'a') + "g"},
      {origin + "/static/releases/k", "=" + origin + "/static/releases/k", 10, std::string(64, 'F')},
      {"https://backup.kestrova.test/static/releases/k", "Untrusted download", 10, "nothex"},
      {"https://backup.kestrova.test/static/releases/k", "Untrusted download", 0},
  };
  for (const auto& c : cases) {
    Release release;
    // This entry would fail every check on URL and digest, so the accepted rows show that other
    // platforms' artifacts aren't looked at.
    release.artifacts["windows-x86_64"] = Artifact{"https://elsewhere/", "x", 1};
    release.artifacts["linux-x86_64"] = Artifact{c.url, c.sha256, c.size};
    auto r = select_artifact(release, origin);
    if (c.outcome.starts_with("=")) {
      ASSERT_TRUE(r.ok()) << c.url << ": " << r.error().full_with_path();
      // The result holds the normalised URL, not the manifest's spelling, so what was checked is
      // also what gets fetched.
      EXPECT_EQ(r->url, c.outcome.substr(1)) << c.url;
      EXPECT_EQ(r->size, c.size);
      // Upper-case hex digits are accepted and passed on as written, so a later comparison of
      // digests has to allow for case.
      EXPECT_EQ(r->sha256, c.sha256);
    } else {
      ASSERT_FALSE(r.ok()) << c.url;
      // The rows with a backup-origin URL and also a bad digest or a zero size expect "Untrusted
      // download", which fixes the order of the two checks.
      EXPECT_EQ(r.error().message(), c.outcome) << c.url << " size " << c.size;
    }
  }
}

// Both entries would pass the checks on URL, size and digest, so the first refusal can come from
// nothing but the missing linux-x86_64 name. An AArch64 build must not be taken in its place.
TEST(SelectArtifact, NeedsThisPlatformAndAParsableUrl) {
  Release release;
  release.artifacts["windows-x86_64"] =
      Artifact{"https://primary.kestrova.test/static/releases/k.exe", std::string(64, 'a'), 5};
  release.artifacts["linux-aarch64"] =
      Artifact{"https://primary.kestrova.test/static/releases/k", std::string(64, 'a'), 5};
  auto missing = select_artifact(release, "https://primary.kestrova.test");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "No build for this platform");

  // Size and digest are valid, which leaves the URL as the one thing to object to.
  release.artifacts["linux-x86_64"] = Artifact{"not a url", std::string(64, 'a'), 5};
  auto unparsable = select_artifact(release, "https://primary.kestrova.test");
  ASSERT_FALSE(unparsable.ok());
  // Text that can't be parsed as a URL has to be told apart from a URL that points to the wrong
  // place. The wording isn't fixed here, just that it differs.
  EXPECT_NE(unparsable.error().message(), "Untrusted download");
}

}  // namespace
}  // namespace kestrova

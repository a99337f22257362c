// The dev server itself: what it serves through its proxy is what the program
// accepts (signed manifests, artifacts, pool settings, the stand-in miner), the
// switches do what they say, and nothing outside its own folder is served.
#include <httplib.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "dev_server.h"
#include "miner/pool_config.h"
#include "platform/crypto.h"
#include "platform/json.h"
#include "update/manifest.h"
#include "tests/support/files.h"

namespace kestrova::testing {
namespace {

struct Answer {
  int status = 0;  // 0: no answer
  std::string body;
};

// Fetches over HTTPS with the dev server as proxy, so the host name is handed to the proxy and
// need not resolve here. Certificate checks are on: a refused tunnel and a certificate the dev CA
// does not vouch for both come back as status 0.
Answer get(const DevServer& server, const std::string& host, const std::string& path) {
  httplib::SSLClient client(host, 443);
  client.set_proxy("127.0.0.1", server.port());
  client.set_ca_cert_path(KESTROVA_BUILD_DIR "/dev-pki/ca.pem");
  client.enable_server_certificate_verification(true);
  client.set_read_timeout(20, 0);
  auto res = client.Get(path);
  if (!res) return {};
  return {res->status, res->body};
}

const std::string kPrimary = "primary.kestrova.test";
const std::string kBackup = "backup.kestrova.test";

// GoogleTest builds a new fixture for each test, so every test has its own server and no switch
// carries over to the next.
class DevServerTest : public ::testing::Test {
 protected:
  DevServer server_;
  std::string key_ = testing::file_text(KESTROVA_BUILD_DIR "/dev-pki/release.pub");
};

TEST_F(DevServerTest, ManifestsVerifyAndTheirArtifactMatches) {
  struct Case {
    const char* mode;
    const char* version;
    const char* min_supported;
  };
  // The last two modes offer the same version; "required" also raises min_supported to 0.5.0,
  // which puts a 0.4.0 program below it.
  for (const Case& c : {Case{"none", "0.4.0", "0.3.0"}, Case{"available", "0.5.0", "0.3.0"},
                        Case{"required", "0.5.0", "0.5.0"}}) {
    SCOPED_TRACE(c.mode);
    server_.control(std::string("update=") + c.mode);
    for (const std::string& host : {kPrimary, kBackup}) {
      Answer doc = get(server_, host, "/api/version");
      ASSERT_EQ(doc.status, 200);
      auto json = parse_json_last_wins(doc.body);
      ASSERT_TRUE(json);
      auto release = verify_release(*json, key_);
      ASSERT_TRUE(release) << release.error().full_with_path();
      EXPECT_EQ(release->version, c.version);
      EXPECT_EQ(release->min_supported, c.min_supported);
      auto artifact = select_artifact(*release, "https://" + host);
      ASSERT_TRUE(artifact) << artifact.error().full_with_path();
      // The cut is right only if the URL begins with the origin that served the manifest. For the
      // primary it drops 29 characters and leaves the path from its slash.
      std::string path = artifact->url.substr(("https://" + host).size());
      Answer file = get(server_, host, path);
      ASSERT_EQ(file.status, 200);
      EXPECT_EQ(file.body.size(), artifact->size);
      // Size and hash come from the verified manifest, so this ties the served bytes to the
      // signature.
      EXPECT_EQ(sha256_hex(file.body), artifact->sha256);
    }
  }
}

TEST_F(DevServerTest, PoolSettingsFollowTheSwitch) {
  // Uses EXPECT because ASSERT returns without a value, which a lambda with a result cannot do.
  // Unparsable settings become a failed Result.
  auto fetch = [&] {
    Answer a = get(server_, kPrimary, "/pool-config/v2");
    EXPECT_EQ(a.status, 200);
    auto config = pool_config_from_json(a.body);
    EXPECT_TRUE(config);
    return config ? validate_pool_config(*config) : Result<PoolConfig>(Error("unreadable"));
  };
  EXPECT_TRUE(fetch());
  server_.control("pool=crash");
  auto crash = fetch();
  ASSERT_TRUE(crash);
  EXPECT_EQ(crash->pool.rfind("crash.", 0), 0u);
  server_.control("pool=broken");
  // The broken settings must still arrive with status 200 and parse, as the checks inside fetch
  // demand; it is validation that has to turn them down.
  EXPECT_FALSE(fetch());
  server_.control("pool=down");
  // Asked for directly, since fetch expects status 200.
  EXPECT_EQ(get(server_, kPrimary, "/pool-config/v2").status, 503);
}

TEST_F(DevServerTest, ServesTheStandInMinerAtItsReleasePath) {
  const std::string path = "/peakminer/peakminer/releases/download/v2.21.0/peakminer-2.21.0-linux-x86_64";
  Answer miner = get(server_, "releases.kestrova.test", path);
  ASSERT_EQ(miner.status, 200);
  EXPECT_EQ(miner.body, testing::file_text(KESTROVA_SOURCE_DIR "/tools/stand-in-miner/peakminer"));
  server_.control("miner=missing");
  EXPECT_EQ(get(server_, "releases.kestrova.test", path).status, 404);
  // Another host still answers, so the 404 belongs to the miner switch and not to a server that
  // fails everything.
  EXPECT_EQ(get(server_, "profiles.kestrova.test", "/users/profile").status, 200);
}

TEST_F(DevServerTest, PrimarySwitchFailsOnlyThePrimary) {
  EXPECT_EQ(get(server_, kPrimary, "/api/version").status, 200);
  server_.control("primary=down");
  EXPECT_EQ(get(server_, kPrimary, "/api/version").status, 503);
  EXPECT_EQ(get(server_, kPrimary, "/mine").status, 503);
  EXPECT_EQ(get(server_, kBackup, "/api/version").status, 200);
  server_.control("primary=refuse");
  // "down" still completes the tunnel and answers 503, while "refuse" gives no HTTP answer at all,
  // hence 0. The backup is asked after each to show it is untouched.
  EXPECT_EQ(get(server_, kPrimary, "/api/version").status, 0);
  EXPECT_EQ(get(server_, kBackup, "/mine").status, 200);
}

TEST_F(DevServerTest, ServesNothingOutsideItsFolderAndProxiesOnlyItsHosts) {
  // Climbs out with plain dots, with encoded ones (%2e is a dot, %2F a slash) and with absolute
  // paths after the prefix; the last two name files without the static prefix.
  for (const char* path : {"/static/../devserver.py", "/static/%2e%2e/%2e%2e/dev-pki/server.key",
                           "/static/releases/../../release-primary.kestrova.test-none.json",
                           "/static//etc/passwd", "/static/%2Fetc%2Fpasswd", "/pages/mine.html", "/devserver.py"}) {
    Answer a = get(server_, kPrimary, path);
    // Exactly 404 is wanted: a dropped connection would give 0 and fail the test.
    EXPECT_EQ(a.status, 404) << path;
  }
  // Not an open proxy.
  httplib::Client plain("127.0.0.1", server_.port());
  // Sent straight to the port without a tunnel, the way the control requests travel.
  auto res = plain.Get("/_nothing");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 404);
  // A host the server does not play gets no tunnel, so the request ends without an answer.
  EXPECT_EQ(get(server_, "example.com", "/").status, 0);
}

}  // namespace
}  // namespace kestrova::testing

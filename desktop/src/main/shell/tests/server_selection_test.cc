#include "main/shell/server_selection.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>

#include "platform/build_config.h"
#include "tests/support/test_pki.h"
#include "tests/support/tls_test_server.h"

namespace kestrova {
namespace {

using testing::TestPki;
using testing::TlsTestServer;

TEST(ServerSelection, ChoiceOrder) {
  struct Case {
    bool primary_up;
    bool backup_up;
    const char* chosen;
    std::vector<std::string> asked;
  };
  const Case cases[] = {
      {true, true, "P", {"P"}},
      {true, false, "P", {"P"}},
      {false, true, "B", {"P", "B"}},
      {false, false, "P", {"P", "B"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> asked;
    auto probe = [&](const std::string& origin) {
      asked.push_back(origin);
      return origin == "P" ? c.primary_up : c.backup_up;
    };
    EXPECT_EQ(choose_server("P", "B", probe), c.chosen);
    EXPECT_EQ(asked, c.asked);
  }
}

TEST(ServerSelection, ProbeWantsExactly200) {
  TestPki pki = TestPki::make();
  TlsTestServer server(pki);
  std::atomic<int> status{200};
  server.get("/api/version", [&](const httplib::Request&, httplib::Response& res) {
    res.status = status.load();
    if (res.status == 302) res.set_header("Location", "/api/version");
    res.set_content(std::string(100000, 'x'), "application/json");
  });
  server.start();
  EXPECT_TRUE(probe_server(server.origin(), pki.ca_pem));
  for (int refused : {503, 302, 204, 404}) {
    status = refused;
    EXPECT_FALSE(probe_server(server.origin(), pki.ca_pem)) << refused;
  }
  status = 200;
  // A server whose certificate is not trusted does not count.
  TestPki other = TestPki::make();
  EXPECT_FALSE(probe_server(server.origin(), other.ca_pem));
  EXPECT_FALSE(probe_server("https://127.0.0.1:1", pki.ca_pem));
}

TEST(ServerSelection, PrimaryUntilSelected) {
  EXPECT_EQ(server_origin(), build::kPrimaryOrigin);
  EXPECT_FALSE(serving_backup());
}

}  // namespace
}  // namespace kestrova

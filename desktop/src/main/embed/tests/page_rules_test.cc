/*
 * Checks the rules that decide which pages are trusted and which addresses may go to the browser.
 * Both work on the parsed URL, so letter case in the host, a default port or dot segments cannot
 * change the outcome. The last test adds a condition: a navigation that needs an activation opens
 * a profile only if a report of the same address came with it.
 */
#include "main/embed/page_rules.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

TEST(PageRules, TrustedPages) {
  const std::string origin = "https://primary.kestrova.test";
  struct Case {
    const char* url;
    // The path expected back, without query or fragment; nullopt means the page is not trusted.
    std::optional<std::string> page;
  };
  // Scheme, host and port must equal the origin's, with 443 implied for https, and user info of
  // either kind is refused. The path is compared exactly after parsing: /mine/ and /Mine fail,
  // while /mine/../payouts becomes /payouts and passes.
  const Case cases[] = {
      {"https://primary.kestrova.test/mine", "/mine"},
      {"https://primary.kestrova.test/payouts", "/payouts"},
      {"https://primary.kestrova.test/payouts?desktop=1&worker=a#x", "/payouts"},
      {"HTTPS://PRIMARY.kestrova.test:443/mine", "/mine"},
      {"https://primary.kestrova.test/mine/", std::nullopt},
      {"https://primary.kestrova.test/Mine", std::nullopt},
      {"https://primary.kestrova.test/", std::nullopt},
      {"https://primary.kestrova.test/mine/../payouts", "/payouts"},
      {"https://primary.kestrova.test:8443/mine", std::nullopt},
      {"http://primary.kestrova.test/mine", std::nullopt},
      {"https://user@primary.kestrova.test/mine", std::nullopt},
      {"https://:pw@primary.kestrova.test/mine", std::nullopt},
      {"https://backup.kestrova.test/mine", std::nullopt},
      {"https://primary.kestrova.test.evil.example/mine", std::nullopt},
      {"about:blank", std::nullopt},
      {"not a url", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trusted_page_path(c.url, origin), c.page) << c.url;
  }
  // The host refused in the table passes once it is the configured origin, so no host is built
  // into the rule.
  EXPECT_EQ(trusted_page_path("https://backup.kestrova.test/mine", "https://backup.kestrova.test"),
            "/mine");
}

TEST(PageRules, RobloxProfileUrls) {
  const std::string host = "profiles.kestrova.test";
  struct Case {
    const char* url;
    bool profile;
  };
  // The path has to begin with /users/ including the last slash, so /users alone fails. Unlike the
  // page rule, this one ignores the port: 444 still passes.
  const Case cases[] = {
      {"https://profiles.kestrova.test/users/123/profile", true},
      {"https://profiles.kestrova.test/users/", true},
      {"https://PROFILES.kestrova.test/users/1", true},
      {"https://profiles.kestrova.test/users", false},
      {"https://profiles.kestrova.test/groups/1", false},
      {"http://profiles.kestrova.test/users/1", false},
      {"https://a@profiles.kestrova.test/users/1", false},
      {"https://profiles.kestrova.test.evil.example/users/1", false},
      {"https://profiles.kestrova.test:444/users/1", true},
      {"javascript:alert(1)", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_roblox_profile_url(c.url, host), c.profile) << c.url;
  }
  // The browser is handed the parser's serialisation, never the raw text.
  const std::pair<const char*, const char*> handed[] = {
      {"https://profiles.kestrova.test/users/123/profile", "https://profiles.kestrova.test/users/123/profile"},
      {"HTTPS://PROFILES.kestrova.test:443/users/1?a=b#c", "https://profiles.kestrova.test/users/1?a=b#c"},
      {"https://profiles.kestrova.test/users/1/../../etc", nullptr},
      {"https://profiles.kestrova.test/users/a b\"<x>", "https://profiles.kestrova.test/users/a%20b%22%3Cx%3E"},
      {" https://profiles.kestrova.test/us\ters/1\n", "https://profiles.kestrova.test/users/1"},
      {"https://profiles.kestrova.test\\users\\1", "https://profiles.kestrova.test/users/1"},
  };
  // A null href stands for a refusal. For example /users/1/../../etc resolves to /etc, which lies
  // outside /users/, while the tab and newline in the fifth address are dropped by the parser and
  // the rest is accepted.
  for (const auto& [url, href] : handed) {
    EXPECT_EQ(roblox_profile_href(url, host), href ? std::optional<std::string>(href) : std::nullopt)
        << url;
  }
  EXPECT_EQ(roblox_profile_address(host), "https://profiles.kestrova.test/users/profile");
}

TEST(PageRules, ProfileToOpenNeedsTheTopDocumentsReportOnlyForActivations) {
  const std::string host = "profiles.kestrova.test";
  const std::string profile = "https://profiles.kestrova.test/users/7/profile";
  struct Case {
    const char* name;
    std::string url;
    bool needs_activation;
    // The address the top document reported for its activation, or nullopt when there was no
    // report.
    std::optional<std::string> activated;
    std::optional<std::string> opened;
  };
  // Without needs_activation the report is not looked at, even one for another site. With it, the
  // two addresses are compared after parsing, so the upper-case spelling with :443 matches, but
  // users/8 does not stand for users/7.
  const Case cases[] = {
      {"scripted, no report", profile, false, std::nullopt, profile},
      {"scripted, other report", profile, false, "https://other.example/", profile},
      {"scripted, not a profile", "https://other.example/users/7", false, std::nullopt, std::nullopt},
      {"activation reported", profile, true, profile, profile},
      {"activation reported in another spelling", profile, true,
       "HTTPS://PROFILES.kestrova.test:443/users/7/profile", profile},
      {"activation without a report (a frame's)", profile, true, std::nullopt, std::nullopt},
      {"activation of another profile", profile, true, "https://profiles.kestrova.test/users/8/profile",
       std::nullopt},
      {"activation, not a profile", "https://other.example/users/7", true, "https://other.example/users/7",
       std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(profile_to_open(c.url, host, c.needs_activation, c.activated), c.opened) << c.name;
  }
}

}  // namespace
}  // namespace kestrova

// The build-settings guard's reading of origins (cmake/KestrovaOrigins.cmake)
// against the program's own URL parser: an origin the guard lets through is
// one the program writes in exactly that form, so it can match a page.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/url.h"
#include "tests/support/child_processes.h"
#include "tests/support/files.h"
#include "tests/support/temp_env.h"

namespace kestrova {
namespace {

struct Verdict {
  bool plain = false;
  bool dev = false;
  std::string host;
};

// The guard's verdicts, one cmake run for the whole table.
std::vector<Verdict> guard_verdicts(const std::vector<std::string>& origins) {
  testing::TempDirectory dir;
  {
    std::ofstream in(dir.path() / "origins");
    for (const auto& origin : origins) in << origin << "\n";
  }
  testing::ProgramRun run = testing::run_program(
      {KESTROVA_CMAKE, "-DORIGINS=" + (dir.path() / "origins").string(),
       "-DVERDICTS=" + (dir.path() / "verdicts").string(), "-P", KESTROVA_ORIGIN_VERDICTS});
  EXPECT_EQ(run.status, 0) << run.err;
  std::vector<Verdict> verdicts;
  std::istringstream lines(testing::file_text(dir.path() / "verdicts"));
  for (std::string line; std::getline(lines, line);) {
    Verdict v;
    std::istringstream fields(line);
    fields >> v.plain >> v.dev >> v.host;
    verdicts.push_back(v);
  }
  return verdicts;
}

TEST(OriginRule, TheGuardAcceptsExactlyWhatTheProgramWritesAsAnOrigin) {
  struct Case {
    std::string origin;
    bool plain;
    bool dev;
  };
  const std::vector<Case> cases = {
      {"https://kestrova.invalid", true, false},
      {"https://primary.kestrova.test", true, true},
      {"https://primary.kestrova.test:8443", true, true},
      {"https://localhost:1", true, true},
      {"https://127.0.0.1", true, true},
      {"https://127.255.0.9:65535", true, true},
      {"https://[::1]", true, true},
      {"https://a-b.c9.invalid", true, false},
      {"https://a.test.", true, false},  // kept as written, and not a .test name
      // Not as the program writes them, so never equal to a page's origin.
      {"https://Kestrova.invalid", false, false},
      {"https://a.test:443", false, true},
      {"https://a.test:0443", false, true},
      {"https://127.1", false, false},
      {"https://0x7f.0.0.1", false, false},
      {"https://a.123", false, false},
      {"https://[0:0::1]", false, false},
      // Not an origin at all.
      {"http://a.test", false, true},
      {"https://a.test/", false, true},
      {"https://a.test/mine", false, true},
      {"https://a.test?x", false, true},
      {"https://u@a.test", false, true},
      {"https://a.test:65536", false, true},
      {"https://", false, false},
  };
  std::vector<std::string> origins;
  for (const auto& c : cases) origins.push_back(c.origin);
  const std::vector<Verdict> guard = guard_verdicts(origins);
  ASSERT_EQ(guard.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.origin);
    Result<Url> parsed = parse_url(c.origin);
    const bool program_plain = parsed.ok() && parsed->scheme == "https" && parsed->origin() == c.origin;
    EXPECT_EQ(program_plain, c.plain);
    EXPECT_EQ(guard[i].plain, c.plain);
    EXPECT_EQ(guard[i].dev, c.dev);
    if (c.plain) {
      std::string host = parsed->host;
      if (host.starts_with('[')) host = host.substr(1, host.size() - 2);
      EXPECT_EQ(guard[i].host, host);
    }
  }
}

}  // namespace
}  // namespace kestrova

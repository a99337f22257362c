// The executable's launch modes, run as a real process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/child_processes.h"
#include "tests/support/temp_env.h"

namespace kestrova {
namespace {

using testing::ProgramRun;

ProgramRun run(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {KESTROVA_EXE};
  argv.insert(argv.end(), args.begin(), args.end());
  return testing::run_program(argv);
}

TEST(Launch, VersionPrintsExactlyTheVersionLine) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--version"}, {"--version", "extra", "words"}, {"--version", "--miner-worker"}}) {
    ProgramRun r = run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "0.4.0\n");
    EXPECT_EQ(r.err, "");
  }
}

TEST(Launch, InvalidArgumentsGiveStatusOneAndOneLine) {
  testing::TempDataHome home;
  const std::vector<std::vector<std::string>> cases = {
      {"--Version"}, {"-v"}, {""}, {"--help"},
      {"--miner-worker"}, {"--miner-worker", "alice", "bob"},
      {"--apply-update", "dir"}, {"--apply-update", "a", "b", "c"},
  };
  for (const auto& args : cases) {
    ProgramRun r = run(args);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Kestrova: Invalid launch arguments\n");
  }
  // Nothing of a mode ran: no data directory, no lock file.
  EXPECT_FALSE(std::filesystem::exists(home.app_dir()));
}

TEST(Launch, WorkerModeRejectsAShortName) {
  ProgramRun r = run({"--miner-worker", "ab"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Kestrova: Invalid username\n");
}

}  // namespace
}  // namespace kestrova

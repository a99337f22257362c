// The executable's launch modes, run as a real process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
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

// Start-up failures of the shell end it with status 1 and one line holding
// the error's own message, before any page is loaded.
TEST(Launch, ShellStartUpFailuresGiveStatusOneAndTheirMessage) {
  // GTK's accessibility bridge warns on stderr where the desktop has no
  // accessibility bus; the shell's own lines are what is compared.
  testing::ScopedEnv env;
  env.set("NO_AT_BRIDGE", "1");
  {
    // The website data folder cannot be made: the system's reason, not the path.
    testing::TempDataHome home;
    std::filesystem::create_directories(home.app_dir());
    std::ofstream(home.app_dir() / "webview") << "a file in the way";
    ProgramRun r = run({});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Kestrova: File exists\n");
  }
  if (::geteuid() == 0) {
    testing::TempDataHome home;
    std::filesystem::create_directories(home.app_dir());
    ASSERT_EQ(::chown(home.app_dir().c_str(), 65534, 65534), 0);
    ProgramRun r = run({});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Kestrova: " + home.app_dir().string() + " belongs to another user\n");
    EXPECT_FALSE(std::filesystem::exists(home.app_dir() / "app.lock"));
  }
}

}  // namespace
}  // namespace kestrova

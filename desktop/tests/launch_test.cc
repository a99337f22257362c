// The executable's launch modes, run as a real process.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/spawn.h"
#include "tests/support/child_processes.h"
#include "tests/support/files.h"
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

// The worker lasts a whole mining session: it maps no display library (they
// belong to the shell's module, which only the shell mode loads).
TEST(Launch, WorkerModeMapsNoDisplayLibrary) {
  SpawnOptions options;
  options.args = {KESTROVA_EXE, "--miner-worker", "alice"};
  options.in = StdioAction::pipe();
  options.new_process_group = true;
  Result<Child> worker = spawn(options);
  ASSERT_TRUE(worker.ok()) << worker.error().full_with_path();
  // Once it waits in read() on its standard input for the handshake, every
  // library it links is mapped. (x86-64: read is system call 0.)
  const std::string proc = "/proc/" + std::to_string(worker->pid());
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (testing::file_text(proc + "/syscall").rfind("0 0x0 ", 0) != 0) {
    ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "the worker never waited for its handshake";
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const std::string maps = testing::file_text(proc + "/maps");
  EXPECT_NE(maps.find(std::filesystem::canonical(KESTROVA_EXE).string()), std::string::npos) << maps;
  EXPECT_NE(maps.find("/libc.so"), std::string::npos) << maps;
  for (const char* library : {"/libgtk-", "/libgdk-", "/libwebkit2gtk-", "/libjavascriptcoregtk-", "/libX11."}) {
    EXPECT_EQ(maps.find(library), std::string::npos) << library << " is mapped";
  }
  // The link ends before the handshake: the worker stops.
  worker->in().reset();
  Result<ExitStatus> status = worker->reap();
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(*status, ExitStatus::exited(1));
}

// Without its module beside it the shell does not start: status 1 and one line.
TEST(Launch, ShellModeNeedsItsModule) {
  struct Case {
    const char* module;  // what lies at lib/kestrova/shell/kestrova-shell.so; nullptr: nothing
    const char* message;
  };
  for (const Case& c : {Case{nullptr, "The shell module is missing: "},
                        Case{"not a shared object", "The shell module cannot be loaded: "}}) {
    testing::TempDataHome home;
    testing::TempDirectory tree;
    const std::filesystem::path module = tree.path() / "lib" / "kestrova" / "shell" / "kestrova-shell.so";
    std::filesystem::create_directories(tree.path() / "bin");
    std::filesystem::copy_file(KESTROVA_EXE, tree.path() / "bin" / "kestrova");
    if (c.module != nullptr) {
      std::filesystem::create_directories(module.parent_path());
      std::ofstream(module) << c.module;
    }
    ProgramRun r = testing::run_program({(tree.path() / "bin" / "kestrova").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    const std::string expected = "Kestrova: " + std::string(c.message);
    EXPECT_EQ(r.err.rfind(expected, 0), 0u) << r.err;
    EXPECT_NE(r.err.find(module.string()), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    // Nothing of the shell ran.
    EXPECT_FALSE(std::filesystem::exists(home.app_dir()));
  }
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

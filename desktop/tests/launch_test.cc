// The executable's launch modes, run as a real process.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "main/shell_module_entry.h"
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

// A copy of the executable in bin/ of a fresh tree, with `module` as its
// shell module; the tree's own folder is root's, 0755.
struct InstalledCopy {
  explicit InstalledCopy(const std::filesystem::path& module) {
    std::filesystem::permissions(tree.path(), std::filesystem::perms(0755));
    std::filesystem::create_directories(tree.path() / "bin");
    std::filesystem::create_directories(this->module.parent_path());
    std::filesystem::copy_file(KESTROVA_EXE, exe());
    std::filesystem::copy_file(module, this->module);
  }
  std::filesystem::path exe() const { return tree.path() / "bin" / "kestrova"; }
  ProgramRun run(const std::string& ending) const {
    testing::ScopedEnv env;
    env.set("KESTROVA_STAND_IN_ENDING", ending);
    return testing::run_program({exe().string()});
  }

  testing::TempDirectory tree;
  const std::filesystem::path module = tree.path() / "lib" / "kestrova" / "shell" / "kestrova-shell.so";
};

// The entry's record carries argv and the executable's own build pin; what
// the module returns is the exit status, a failure it reports is the launch
// line, and a module of another record is refused.
TEST(Launch, TheShellModuleEntryKeepsItsContract) {
  InstalledCopy copy(KESTROVA_STAND_IN_SHELL_MODULE);
  const std::string handed = "argc=1 argv0=" + copy.exe().string() + " pci=" KESTROVA_PCI_DEVICES_DIR "\n";
  struct Case {
    const char* ending;
    int status;
    std::string err;
  };
  for (const Case& c : {Case{"status 0", 0, ""}, Case{"status 7", 7, ""},
                        Case{"failure Missing GTK container", 1, "Kestrova: Missing GTK container\n"},
                        Case{"wrong abi", 1, "Kestrova: The shell module does not match this program: " +
                                                 copy.module.string() + "\n"}}) {
    ProgramRun r = copy.run(c.ending);
    EXPECT_EQ(r.status, c.status) << c.ending;
    EXPECT_EQ(r.out, handed) << c.ending;
    EXPECT_EQ(r.err, c.err) << c.ending;
  }
}

// The real module touches nothing of a record of another version.
TEST(Launch, TheShellModuleRefusesARecordOfAnotherVersion) {
  void* handle = ::dlopen(KESTROVA_SHELL_MODULE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(handle, nullptr) << ::dlerror();
  auto entry = reinterpret_cast<decltype(&kestrova_shell_main)>(::dlsym(handle, "kestrova_shell_main"));
  ASSERT_NE(entry, nullptr);
  int reported = 0;
  const KestrovaShellArgs args{kShellModuleAbi + 1, 0, nullptr, nullptr,
                               +[](void* host, const char*) { ++*static_cast<int*>(host); }, &reported};
  EXPECT_EQ(entry(&args), kShellModuleWrongAbi);
  EXPECT_EQ(reported, 0);
}

// A module that someone else could have put there is not loaded: status 1
// and one line naming it and the place at fault. A copy in a folder of the
// user's own under a sticky folder anyone may write (as under /tmp) loads.
TEST(Launch, TheShellModuleLoadsOnlyFromASafePlace) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
  constexpr uid_t kOther = 65534;
  struct Case {
    const char* name;
    std::function<void(const InstalledCopy&)> spoil;
    std::function<std::string(const InstalledCopy&)> fault;  // empty: loads
  };
  const auto root_of = [](const InstalledCopy& copy) { return copy.tree.path(); };
  const std::vector<Case> cases = {
      {"the tree open to all",
       [&](const InstalledCopy& copy) { ::chmod(root_of(copy).c_str(), 0777); },
       [&](const InstalledCopy& copy) { return root_of(copy).string() + " is writable by other users"; }},
      {"the module planted by another user",
       [](const InstalledCopy& copy) { ASSERT_EQ(::chown(copy.module.c_str(), kOther, kOther), 0); },
       [](const InstalledCopy& copy) { return copy.module.string() + " belongs to another user"; }},
      {"lib made by another user in a sticky folder",
       [&](const InstalledCopy& copy) {
         ::chmod(root_of(copy).c_str(), 01777);
         ASSERT_EQ(::chown((root_of(copy) / "lib").c_str(), kOther, kOther), 0);
       },
       [&](const InstalledCopy& copy) { return (root_of(copy) / "lib").string() + " belongs to another user"; }},
      {"the user's own folders in a sticky folder",
       [&](const InstalledCopy& copy) { ::chmod(root_of(copy).c_str(), 01777); }, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InstalledCopy copy(KESTROVA_STAND_IN_SHELL_MODULE);
    c.spoil(copy);
    ProgramRun r = copy.run("status 0");
    if (!c.fault) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.err, "");
      continue;
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Kestrova: The shell module is not in a safe place: " + copy.module.string() + " (" +
                         c.fault(copy) + ")\n");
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

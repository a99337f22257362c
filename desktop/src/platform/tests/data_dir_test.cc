#include "platform/data_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "platform/atomic_file.h"
#include "platform/fd_io.h"
#include "tests/support/temp_env.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using testing::mode_of;
using testing::ScopedEnv;
using testing::ScopedUmask;
using testing::TempDataHome;
using testing::TempDirectory;

TEST(DataDirTest, ResolvesFromTheEnvironment) {
  struct Case {
    std::optional<std::string> xdg;
    std::optional<std::string> home;
    const char* expected;  // nullptr: no data directory
  } cases[] = {
      {"/tmp/x", "/home/u", "/tmp/x/KestrovaDesk"},
      {"/tmp/x", std::nullopt, "/tmp/x/KestrovaDesk"},
      {"/tmp/x/", "/home/u", "/tmp/x/KestrovaDesk"},
      {"relative/base", "/home/u", "relative/base/KestrovaDesk"},
      {"", "/home/u", "KestrovaDesk"},
      {"", std::nullopt, "KestrovaDesk"},
      {std::nullopt, "/home/u", "/home/u/.local/share/KestrovaDesk"},
      {std::nullopt, "/home/u/", "/home/u/.local/share/KestrovaDesk"},
      {std::nullopt, std::nullopt, nullptr},
      {"/tmp/\xff\xfe", std::nullopt, "/tmp/\xff\xfe/KestrovaDesk"},
  };
  for (const auto& c : cases) {
    ScopedEnv env;
    env.set("XDG_DATA_HOME", c.xdg);
    env.set("HOME", c.home);
    auto dir = data_dir();
    const std::string label = c.xdg.value_or("<unset>") + " / " + c.home.value_or("<unset>");
    if (!c.expected) {
      ASSERT_FALSE(dir.ok()) << label;
      EXPECT_EQ(dir.error().full_with_path(), "Missing application data directory");
      EXPECT_EQ(dir.error().message(), kMissingDataDir);
      continue;
    }
    ASSERT_TRUE(dir.ok()) << label;
    EXPECT_EQ(dir->string(), c.expected) << label;
  }
}

TEST(DataDirTest, ResolvesAfreshAndCreatesNothing) {
  TempDirectory base;
  ScopedEnv env;
  env.set("XDG_DATA_HOME", (base.path() / "one").string());
  EXPECT_EQ(*data_dir(), base.path() / "one" / "KestrovaDesk");
  env.set("XDG_DATA_HOME", (base.path() / "two").string());
  EXPECT_EQ(*data_dir(), base.path() / "two" / "KestrovaDesk");
  EXPECT_TRUE(fs::is_empty(base.path()));
}

TEST(DataDirTest, EnsureDirCreatesParentsAndAcceptsExisting) {
  TempDirectory base;
  const auto deep = base.path() / "a" / "b" / "c";
  ASSERT_TRUE(ensure_dir(deep).ok());
  EXPECT_TRUE(fs::is_directory(deep));
  EXPECT_TRUE(ensure_dir(deep).ok());
  ASSERT_TRUE(write_file_atomically(base.path() / "file", "x").ok());
  EXPECT_FALSE(ensure_dir(base.path() / "file").ok());
  EXPECT_FALSE(ensure_dir(base.path() / "file" / "below").ok());
}

// The child's side of a lock held by another process: 'A' acquired, 'B'
// busy, 'E' error, written to `report`. An acquired lock is held until the
// child is killed.
[[noreturn]] void lock_in_child(const char* name, int report) {
  auto lock = acquire_instance_lock(name);
  char outcome = !lock.ok() ? 'E' : std::holds_alternative<LockBusy>(*lock) ? 'B' : 'A';
  (void)!::write(report, &outcome, 1);
  if (outcome == 'A') {
    for (;;) ::pause();
  }
  ::_exit(0);
}

int kill_and_reap(pid_t pid) {
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return status;
}

// A forked process that tried the lock; killed and reaped when dropped, so a
// failed check never leaves a holder behind.
struct Child {
  Child(pid_t pid, char outcome) : pid(pid), outcome(outcome) {}
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid > 0) kill_and_reap(pid);
  }
  // Kills the process now and returns its wait status.
  int kill() { return kill_and_reap(std::exchange(pid, -1)); }

  pid_t pid;
  char outcome;
};

// Forks a process that tries the lock and waits for its report.
std::unique_ptr<Child> lock_from_another_process(const char* name) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::make_unique<Child>(-1, 'P');
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    lock_in_child(name, fds[1]);
  }
  ::close(fds[1]);
  char outcome = '?';
  if (pid < 0 || ::read(fds[0], &outcome, 1) != 1) outcome = '?';
  ::close(fds[0]);
  return std::make_unique<Child>(pid, outcome);
}

bool acquired(const Result<InstanceLock>& lock) {
  return lock.ok() && std::holds_alternative<LockAcquired>(*lock);
}
bool busy(const Result<InstanceLock>& lock) {
  return lock.ok() && std::holds_alternative<LockBusy>(*lock);
}

TEST(InstanceLockTest, CreatesTheMissingDataDirectoryWithParents) {
  ScopedUmask mask(022);
  TempDirectory base;
  ScopedEnv env;
  env.set("XDG_DATA_HOME", (base.path() / "x" / "y").string());
  auto lock = acquire_instance_lock("app.lock");
  ASSERT_TRUE(acquired(lock)) << (lock.ok() ? "busy" : lock.error().full_with_path());
  const auto file = base.path() / "x" / "y" / "KestrovaDesk" / "app.lock";
  EXPECT_TRUE(fs::is_regular_file(file));
  EXPECT_EQ(fs::file_size(file), 0u);
  // Not handed on to programs the process starts.
  EXPECT_TRUE(::fcntl(std::get<LockAcquired>(*lock).fd.get(), F_GETFD) & FD_CLOEXEC);
  // Private to the user: the directory it made and the lock file; the
  // parents are ordinary directories.
  EXPECT_EQ(mode_of(file.parent_path()), 0700u);
  EXPECT_EQ(mode_of(file), 0600u);
  EXPECT_EQ(mode_of(base.path() / "x" / "y"), 0755u);
}

TEST(InstanceLockTest, AnExistingDataDirectoryKeepsItsMode) {
  ScopedUmask mask(022);
  TempDataHome home;
  fs::create_directories(home.app_dir());
  ::chmod(home.app_dir().c_str(), 0750);
  ASSERT_TRUE(acquired(acquire_instance_lock("miner.lock")));
  EXPECT_EQ(mode_of(home.app_dir()), 0750u);
  EXPECT_EQ(mode_of(home.app_dir() / "miner.lock"), 0600u);
}

// Another user's data directory or miners folder (or a link of theirs, or
// our link to theirs) is refused before any file is made in it. Handing a
// directory to another user needs root.
TEST(InstanceLockTest, ADirectoryOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a directory to another user needs root";
  constexpr uid_t kNobody = 65534;
  struct Case {
    const char* name;
    std::function<fs::path(const TempDataHome&)> plant;  // returns the refused path
  };
  const Case cases[] = {
      {"data directory",
       [](const TempDataHome& home) {
         fs::create_directories(home.app_dir());
         EXPECT_EQ(::chown(home.app_dir().c_str(), kNobody, kNobody), 0);
         return home.app_dir();
       }},
      {"miners folder",
       [](const TempDataHome& home) {
         fs::create_directories(home.app_dir() / "miners");
         EXPECT_EQ(::chown((home.app_dir() / "miners").c_str(), kNobody, kNobody), 0);
         return home.app_dir() / "miners";
       }},
      {"our link to their directory",
       [](const TempDataHome& home) {
         fs::create_directories(home.base() / "theirs");
         EXPECT_EQ(::chown((home.base() / "theirs").c_str(), kNobody, kNobody), 0);
         fs::create_directory_symlink(home.base() / "theirs", home.app_dir());
         return home.app_dir();
       }},
      {"their link to our directory",
       [](const TempDataHome& home) {
         fs::create_directories(home.base() / "ours");
         fs::create_directory_symlink(home.base() / "ours", home.app_dir());
         EXPECT_EQ(::lchown(home.app_dir().c_str(), kNobody, kNobody), 0);
         return home.app_dir();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDataHome home;
    const fs::path refused = c.plant(home);
    for (const char* name : {"app.lock", "miner.lock"}) {
      auto lock = acquire_instance_lock(name);
      ASSERT_FALSE(lock.ok());
      EXPECT_EQ(lock.error().full_with_path(), refused.string() + " belongs to another user");
    }
    EXPECT_FALSE(fs::exists(home.app_dir() / "app.lock"));
    EXPECT_FALSE(fs::exists(home.app_dir() / "miner.lock"));
  }
}

// Directories of our own that group or others may write to lose those bits;
// everything else about their mode stays.
TEST(InstanceLockTest, OwnDirectoriesLoseGroupAndOtherWriteBits) {
  TempDataHome home;
  fs::create_directories(home.app_dir() / "miners");
  ::chmod(home.app_dir().c_str(), 0777);
  ::chmod((home.app_dir() / "miners").c_str(), 01775);
  ASSERT_TRUE(acquired(acquire_instance_lock("miner.lock")));
  EXPECT_EQ(mode_of(home.app_dir()), 0755u);
  EXPECT_EQ(mode_of(home.app_dir() / "miners"), 01755u);
}

TEST(InstanceLockTest, AnotherProcessIsBusyWhileTheLockIsHeld) {
  TempDataHome home;
  {
    auto mine = acquire_instance_lock("app.lock");
    ASSERT_TRUE(acquired(mine));
    EXPECT_EQ(lock_from_another_process("app.lock")->outcome, 'B');
    // A different name is a different lock.
    EXPECT_EQ(lock_from_another_process("miner.lock")->outcome, 'A');
  }
  // Released by closing the descriptor.
  EXPECT_EQ(lock_from_another_process("app.lock")->outcome, 'A');
}

TEST(InstanceLockTest, AKilledHolderReleasesTheLock) {
  TempDataHome home;
  auto holder = lock_from_another_process("miner.lock");
  ASSERT_EQ(holder->outcome, 'A');
  EXPECT_TRUE(busy(acquire_instance_lock("miner.lock")));
  EXPECT_EQ(lock_from_another_process("miner.lock")->outcome, 'B');

  const int status = holder->kill();
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  EXPECT_TRUE(acquired(acquire_instance_lock("miner.lock")));
  EXPECT_EQ(lock_from_another_process("miner.lock")->outcome, 'A');
}

TEST(InstanceLockTest, ALeftoverLockFileDoesNotBlockAndIsNotTruncated) {
  TempDataHome home;
  ASSERT_TRUE(ensure_dir(home.app_dir()).ok());
  const auto file = home.app_dir() / "app.lock";
  ASSERT_TRUE(write_file_atomically(file, "left by a crash").ok());
  auto lock = acquire_instance_lock("app.lock");
  EXPECT_TRUE(acquired(lock));
  EXPECT_EQ(*read_file(file, 100), "left by a crash");
}

TEST(InstanceLockTest, MissingDataDirectoryIsItsError) {
  ScopedEnv env;
  env.set("XDG_DATA_HOME", std::nullopt);
  env.set("HOME", std::nullopt);
  auto lock = acquire_instance_lock("app.lock");
  ASSERT_FALSE(lock.ok());
  EXPECT_EQ(lock.error().full_with_path(), "Missing application data directory");
}

TEST(InstanceLockTest, AnUnusableBaseIsAnOsError) {
  TempDirectory base;
  ScopedEnv env;
  // A file where the base directory should be.
  ASSERT_TRUE(write_file_atomically(base.path() / "file", "").ok());
  env.set("XDG_DATA_HOME", (base.path() / "file").string());
  auto lock = acquire_instance_lock("app.lock");
  ASSERT_FALSE(lock.ok());
  EXPECT_EQ(lock.error().full_with_path(), "Not a directory");

  // A directory where the lock file should be.
  env.set("XDG_DATA_HOME", (base.path() / "home").string());
  fs::create_directories(base.path() / "home" / "KestrovaDesk" / "app.lock");
  auto on_dir = acquire_instance_lock("app.lock");
  ASSERT_FALSE(on_dir.ok());
  EXPECT_EQ(on_dir.error().full_with_path(),
            (base.path() / "home" / "KestrovaDesk" / "app.lock").string() + ": Is a directory");
}

// The lock's error text as seen by a process that may not write into the base.
// Root is not bound by permissions, so then the child drops to "nobody".
std::string lock_error_without_write_access() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return "pipe failed";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    std::string text;
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      text = "could not drop privileges";
    } else {
      auto lock = acquire_instance_lock("app.lock");
      text = lock.ok() ? "no error" : lock.error().full_with_path();
    }
    (void)!::write(fds[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string text;
  char buffer[256];
  ssize_t n;
  while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  kill_and_reap(pid);
  return text;
}

TEST(InstanceLockTest, AnUnwritableBaseIsAnOsError) {
  TempDirectory dir;
  ScopedEnv env;
  const auto base = dir.path() / "readonly";
  fs::create_directory(base);
  ::chmod(dir.path().c_str(), 0755);
  ::chmod(base.c_str(), 0555);
  env.set("XDG_DATA_HOME", base.string());
  EXPECT_EQ(lock_error_without_write_access(), (base / "KestrovaDesk").string() + ": Permission denied");
  EXPECT_FALSE(fs::exists(base / "KestrovaDesk"));
  ::chmod(base.c_str(), 0755);
}

}  // namespace
}  // namespace kestrova

// The spawn options and the child handle, with real processes and signals.
#include "platform/spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>
// glibc 2.36 declares these without C linkage for C++.
extern "C" {
#include <sys/pidfd.h>
}

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "platform/run_captured.h"
#include "tests/support/child_processes.h"
#include "tests/support/files.h"
#include "tests/support/temp_env.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::read_to_end;

SpawnOptions sh(const std::string& script) {
  SpawnOptions options;
  options.args = {"/bin/sh", "-c", script};
  options.out = StdioAction::pipe();
  return options;
}

// Runs `options` to the end and returns its standard output.
std::string output_of(const SpawnOptions& options) {
  Result<Child> child = spawn(options);
  EXPECT_TRUE(child.ok()) << child.error().full_with_path();
  if (!child.ok()) return {};
  std::string out = read_to_end(child->out().get());
  Result<ExitStatus> status = child->reap();
  EXPECT_TRUE(status.ok() && status->success());
  return out;
}

std::string proc_state(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(in, line);
  // The state is the field after the command name, which ends at the last ')'.
  std::size_t name_end = line.rfind(')');
  if (name_end == std::string::npos || name_end + 2 >= line.size()) return "";
  return line.substr(name_end + 2, 1);
}

TEST(Spawn, StandardDescriptorsFollowTheirActions) {
  testing::TempDirectory dir;
  const auto err_file = dir.path() / "err";
  UniqueFd err_fd(::open(err_file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_TRUE(err_fd);
  SpawnOptions options = sh("cat; readlink /proc/$$/fd/0; echo to-err >&2");
  options.err = StdioAction::from_fd(err_fd.get());
  EXPECT_EQ(output_of(options), "/dev/null\n");
  EXPECT_EQ(testing::file_text(err_file), "to-err\n");

  // A stdin pipe: what the parent writes, the child reads until the parent closes it.
  SpawnOptions echo = sh("cat");
  echo.in = StdioAction::pipe();
  Result<Child> child = spawn(echo);
  ASSERT_TRUE(child.ok());
  ASSERT_EQ(::write(child->in().get(), "ping", 4), 4);
  child->in().reset();
  EXPECT_EQ(read_to_end(child->out().get()), "ping");
}

TEST(Spawn, EnvironmentIsTheCallersUnlessReplacedThenChanged) {
  testing::ScopedEnv env;
  env.set("KESTROVA_SPAWN_KEPT", "kept");
  SpawnOptions inherited = sh("echo \"$KESTROVA_SPAWN_KEPT|$B\"");
  inherited.env_changes = {{"B", "set"}};
  EXPECT_EQ(output_of(inherited), "kept|set\n");

  SpawnOptions replaced = sh("echo \"$KESTROVA_SPAWN_KEPT|$A|$B|$C\"");
  replaced.environment = std::vector<std::string>{"A=1", "B=old", "C=3"};
  replaced.env_changes = {{"B", "new"}, {"C", std::nullopt}};
  EXPECT_EQ(output_of(replaced), "|1|new|\n");
}

TEST(Spawn, RunsInTheGivenWorkingDirectory) {
  testing::TempDirectory dir;
  SpawnOptions options = sh("pwd -P");
  options.working_dir = dir.path();
  EXPECT_EQ(output_of(options), std::filesystem::canonical(dir.path()).string() + "\n");
}

TEST(Spawn, NewGroupOnlyWhenAsked) {
  for (bool new_group : {false, true}) {
    SpawnOptions options = sh("sleep 100");
    options.new_process_group = new_group;
    Result<Child> child = spawn(options);
    ASSERT_TRUE(child.ok());
    EXPECT_EQ(::getpgid(child->pid()), new_group ? child->pid() : ::getpgrp());
    EXPECT_EQ(child->leads_group(), new_group);
  }
}

TEST(Spawn, ChildGetsNoOtherDescriptors) {
  // Not close-on-exec, so only the spawn's own closing keeps it out.
  UniqueFd leaked(::dup(STDERR_FILENO));
  ASSERT_TRUE(leaked);
  const std::string fd = std::to_string(leaked.get());
  EXPECT_EQ(output_of(sh("test -e /proc/$$/fd/" + fd + " && echo open || echo closed")),
            "closed\n");
}

TEST(Spawn, ChildStartsWithDefaultSignalsWhateverTheCallerSet) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction old {};
  ASSERT_EQ(::sigaction(SIGTERM, &ignore, &old), 0);
  SpawnOptions options = sh("kill -TERM $$; sleep 100");
  Result<Child> child = spawn(options);
  ::sigaction(SIGTERM, &old, nullptr);
  ASSERT_TRUE(child.ok());
  EXPECT_EQ(child->reap().value(), ExitStatus::killed(SIGTERM));
}

TEST(Spawn, WaitUntilReturnsOnTheEndAndTimesOutOnASleeper) {
  Result<Child> quick = spawn(sh("exit 0"));
  ASSERT_TRUE(quick.ok());
  // A far deadline: the test only finishes because the exit wakes the wait.
  EXPECT_TRUE(quick->wait_until(Clock::now() + 1h));

  Result<Child> sleeper = spawn(sh("sleep 100"));
  ASSERT_TRUE(sleeper.ok());
  EXPECT_FALSE(sleeper->wait_until(Clock::now() + 50ms));
  Result<bool> exited = sleeper->has_exited();
  ASSERT_TRUE(exited.ok());
  EXPECT_FALSE(*exited);
}

TEST(Spawn, ExitIsClassified) {
  struct Case {
    const char* script;
    ExitStatus expected;
  };
  for (const Case& c : {Case{"exit 0", ExitStatus::exited(0)}, Case{"exit 3", ExitStatus::exited(3)},
                        Case{"kill -KILL $$", ExitStatus::killed(SIGKILL)},
                        Case{"kill -TERM $$", ExitStatus::killed(SIGTERM)}}) {
    Result<Child> child = spawn(sh(c.script));
    ASSERT_TRUE(child.ok());
    Result<ExitStatus> status = child->reap();
    ASSERT_TRUE(status.ok()) << c.script;
    EXPECT_EQ(*status, c.expected) << c.script;
    EXPECT_EQ(status->success(), c.expected == ExitStatus::exited(0)) << c.script;
    EXPECT_EQ(child->exit_status(), c.expected) << c.script;
  }
}

TEST(Spawn, ExitCheckLeavesTheZombieUntilReaped) {
  Result<Child> child = spawn(sh("exit 5"));
  ASSERT_TRUE(child.ok());
  ASSERT_TRUE(child->wait_until(Clock::now() + 1h));
  for (int i = 0; i < 2; ++i) {
    Result<bool> exited = child->has_exited();
    ASSERT_TRUE(exited.ok());
    EXPECT_TRUE(*exited);
    EXPECT_EQ(proc_state(child->pid()), "Z");
  }
  EXPECT_EQ(child->reap().value(), ExitStatus::exited(5));
  EXPECT_EQ(proc_state(child->pid()), "");
}

TEST(Spawn, KillGroupReachesAGrandchild) {
  SpawnOptions options = sh("sleep 100 & echo $!; wait");
  options.new_process_group = true;
  Result<Child> child = spawn(options);
  ASSERT_TRUE(child.ok());
  std::string line;
  char c;
  while (::read(child->out().get(), &c, 1) == 1 && c != '\n') line += c;
  UniqueFd grandchild(::pidfd_open(std::stoi(line), 0));
  ASSERT_TRUE(grandchild);

  ASSERT_TRUE(child->kill_group(SIGKILL).ok());
  EXPECT_EQ(child->reap().value(), ExitStatus::killed(SIGKILL));
  struct pollfd pfd = {grandchild.get(), POLLIN, 0};
  EXPECT_EQ(::poll(&pfd, 1, 10'000), 1) << "the grandchild is still running";
  // Collected: the id is no longer known to be this child's group.
  EXPECT_FALSE(child->kill_group(SIGKILL).ok());
}

TEST(Spawn, KillGroupRefusesAChildWithoutItsOwnGroup) {
  Result<Child> child = spawn(sh("sleep 100"));
  ASSERT_TRUE(child.ok());
  EXPECT_FALSE(child->kill_group(SIGKILL).ok());
  EXPECT_FALSE(child->has_exited().value());
}

TEST(Spawn, DroppingTheHandleEndsAndCollectsTheChild) {
  pid_t pid;
  {
    Result<Child> child = spawn(sh("sleep 100"));
    ASSERT_TRUE(child.ok());
    pid = child->pid();
  }
  EXPECT_EQ(proc_state(pid), "");
}

TEST(Spawn, MissingProgramIsAnErrorNamingIt) {
  SpawnOptions by_path;
  by_path.args = {"/nonexistent/kestrova-helper"};
  Result<Child> child = spawn(by_path);
  ASSERT_FALSE(child.ok());
  EXPECT_EQ(child.error().full_with_path(), "/nonexistent/kestrova-helper: No such file or directory");

  SpawnOptions by_name;
  by_name.args = {"kestrova-no-such-helper"};
  by_name.search_path = true;
  child = spawn(by_name);
  ASSERT_FALSE(child.ok());
  EXPECT_EQ(child.error().full_with_path(), "kestrova-no-such-helper: No such file or directory");
}

TEST(RunCaptured, OutputOnlyFromAProgramThatEndsWellInTime) {
  struct Case {
    const char* script;
    std::size_t max_bytes;
    std::chrono::milliseconds within;
    const char* output;  // nullptr: the error below
    const char* error;
  };
  const Case cases[] = {
      {"printf 'a\\nb'", 10, 60s, "a\nb", nullptr},
      {"printf abc; exit 3", 10, 60s, nullptr, "Exit status 3"},
      {"kill -TERM $$", 10, 60s, nullptr, "Killed by signal 15"},
      {"head -c 11 /dev/zero", 10, 60s, nullptr, "File too large"},
      {"exec sleep 30", 10, 100ms, nullptr, "Timed out"},
      // Output closed early, the exit late.
      {"exec >&-; exec sleep 30", 10, 100ms, nullptr, "Timed out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    Result<std::string> got = run_captured(sh(c.script), Clock::now() + c.within, c.max_bytes);
    if (c.output) {
      ASSERT_TRUE(got.ok()) << got.error().full_with_path();
      EXPECT_EQ(*got, c.output);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().full_with_path(), c.error);
    }
  }
  EXPECT_EQ(run_captured(sh("exit 0"), Clock::now() + 60s, 0).ok(), true);
  SpawnOptions missing;
  missing.args = {"/nonexistent/kestrova-helper"};
  EXPECT_EQ(run_captured(missing, Clock::now() + 60s, 10).error().full_with_path(),
            "/nonexistent/kestrova-helper: No such file or directory");
}

TEST(CurrentExecutable, NamesThisProgram) {
  auto exe = current_executable();
  ASSERT_TRUE(exe.ok());
  EXPECT_EQ(exe->filename(), "platform_test");
  EXPECT_TRUE(std::filesystem::is_regular_file(*exe));
}

}  // namespace
}  // namespace kestrova

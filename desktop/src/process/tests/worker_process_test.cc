// Spawning, polling and confirmed termination with real processes and signals.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <sys/prctl.h>

#include "platform/build_config.h"
#include "platform/process_tree.h"
#include "process/worker_process.h"
#include "tests/support/eventually.h"
#include "tests/support/files.h"
#include "tests/support/temp_env.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;
using testing::eventually;

Result<WorkerProcess> spawn_sh(const std::string& script,
                               const std::vector<std::pair<std::string, std::string>>& env = {}) {
  return spawn_worker_process({"/bin/sh", "-c", script}, env);
}

bool pid_exists(pid_t pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

pid_t read_pid(const std::filesystem::path& path) {
  std::string text;
  eventually([&] {
    text = testing::file_text(path);
    return !text.empty() && text.back() == '\n';
  });
  return static_cast<pid_t>(std::stol(text));
}

TEST(SpawnWorkerProcess, LeadsANewGroupWithTheHandshakeOnStdin) {
  testing::TempDirectory dir;
  auto out = dir.path() / "out";
  auto worker = spawn_sh("head -c 1 > '" + out.string() +
                             "'; ps_pgid=$(cut -d' ' -f5 /proc/$$/stat); echo \"$$ $ps_pgid $X_EXTRA $(readlink /proc/$$/fd/1) $(readlink /proc/$$/fd/2)\" >> '" +
                             out.string() + "'; sleep 100",
                         {{"X_EXTRA", "given"}});
  ASSERT_TRUE(worker.ok()) << worker.error().full_with_path();
  ASSERT_TRUE(eventually([&] { return testing::file_text(out).find('\n') != std::string::npos; }));
  std::string text = testing::file_text(out);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(static_cast<unsigned char>(text[0]), build::kHandshakeByte);
  std::string pid = std::to_string(worker->pid());
  EXPECT_EQ(text.substr(1), pid + " " + pid + " given /dev/null /dev/null\n");
  EXPECT_NE(::getpgrp(), worker->pid());
  EXPECT_EQ(worker->poll(), WorkerState::kRunning);
  ASSERT_TRUE(worker->terminate().ok());
  EXPECT_FALSE(pid_exists(worker->pid()));
}

TEST(SpawnWorkerProcess, MissingProgramIsAnError) {
  auto worker = spawn_worker_process({"/nonexistent/kestrova"}, {});
  ASSERT_FALSE(worker.ok());
  EXPECT_EQ(worker.error().full_with_path(), "/nonexistent/kestrova: No such file or directory");
}

// A process of the same session that slips into `group` after the kill, once
// the leader is a zombie, and stays until it is killed. It writes one byte to
// `joined` once it is in.
struct Joiner {
  pid_t pid = -1;
  UniqueFd joined;
};

Joiner fork_joiner(pid_t group) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return {};
  UniqueFd read_end(ends[0]);
  UniqueFd write_end(ends[1]);
  pid_t joiner = ::fork();
  if (joiner != 0) return {joiner, std::move(read_end)};
  for (int i = 0; i < 1000; ++i) {
    std::ifstream in("/proc/" + std::to_string(group) + "/stat");
    std::string line;
    std::getline(in, line);
    auto stat = parse_proc_stat(line);
    if (stat && stat->state == "Z" && ::setpgid(0, group) == 0) {
      (void)!::write(write_end.get(), "j", 1);
      ::pause();
    }
    ::usleep(2000);
  }
  ::_exit(1);
}

// The real table, first letting the joiner in once the leader is a zombie:
// the leader's end wakes the termination at once, and the joiner needs its
// moment to slip in.
ProcScan scan_after_join(Joiner& joiner, pid_t group) {
  return [&joiner, group]() -> Result<ProcTable> {
    std::optional<ProcStat> leader = read_proc_stat(group);
    if (joiner.joined && leader && leader->state == "Z") {
      struct pollfd pfd = {joiner.joined.get(), POLLIN, 0};
      char byte;
      if (::poll(&pfd, 1, 5000) == 1) (void)!::read(joiner.joined.get(), &byte, 1);
      joiner.joined.reset();
    }
    return read_proc_table();
  };
}

TEST(WorkerProcess, PollSeesAnExitWithoutReapingIt) {
  // It takes the handshake byte first: exiting before the write would make
  // the spawn fail on a closed pipe, as it should.
  auto worker = spawn_sh("head -c 1 >/dev/null; exit 3");
  ASSERT_TRUE(worker.ok());
  ASSERT_TRUE(eventually([&] { return worker->poll() == WorkerState::kExited; }));
  // Still a zombie: its id stays reserved until terminate_worker collects it.
  EXPECT_TRUE(pid_exists(worker->pid()));
  Result<bool> alive = process_group_alive(worker->pid());
  ASSERT_TRUE(alive.ok());
  EXPECT_FALSE(*alive) << "a zombie leader does not count";
  ASSERT_TRUE(worker->terminate().ok());
  EXPECT_FALSE(pid_exists(worker->pid()));
}

TEST(TerminateWorker, KillsTheWholeTreeAndCanRunTwice) {
  testing::TempDirectory dir;
  auto pids = dir.path() / "pids";
  // A worker whose child starts a grandchild of its own: all share the group.
  auto worker = spawn_sh("sh -c 'sleep 100 & echo $! >> \"$0\"; sleep 100' '" + pids.string() +
                         "' & echo $! >> '" + pids.string() + "'; sleep 100");
  ASSERT_TRUE(worker.ok());
  ASSERT_TRUE(eventually([&] {
    std::string t = testing::file_text(pids);
    return std::count(t.begin(), t.end(), '\n') == 2;
  }));
  Result<bool> alive = process_group_alive(worker->pid());
  ASSERT_TRUE(alive.ok());
  EXPECT_TRUE(*alive);

  auto start = std::chrono::steady_clock::now();
  Status first = worker->terminate();
  ASSERT_TRUE(first.ok()) << first.error().full_with_path();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  alive = process_group_alive(worker->pid());
  ASSERT_TRUE(alive.ok());
  EXPECT_FALSE(*alive);
  std::istringstream list(testing::file_text(pids));
  pid_t member;
  while (list >> member) {
    // Orphans are collected by init; alive means neither running nor a zombie.
    std::string stat = testing::file_text("/proc/" + std::to_string(member) + "/stat");
    auto parsed = parse_proc_stat(stat);
    EXPECT_TRUE(!parsed || parsed->state == "Z") << member;
  }
  Status second = worker->terminate();
  EXPECT_TRUE(second.ok()) << second.error().full_with_path();
}

TEST(TerminateWorker, ReachesMembersLeftByAWorkerThatEndedOnItsOwn) {
  testing::TempDirectory dir;
  auto pid_file = dir.path() / "child";
  // It takes the handshake byte first: a worker gone before the byte is
  // written is a failed spawn.
  auto worker =
      spawn_sh("head -c 1 >/dev/null; sleep 100 & echo $! > '" + pid_file.string() + "'; exit 0");
  ASSERT_TRUE(worker.ok()) << worker.error().full_with_path();
  pid_t child = read_pid(pid_file);
  ASSERT_TRUE(eventually([&] { return worker->poll() == WorkerState::kExited; }));
  Result<bool> alive = process_group_alive(worker->pid());
  ASSERT_TRUE(alive.ok());
  EXPECT_TRUE(*alive);
  ASSERT_TRUE(worker->terminate().ok());
  auto parsed = parse_proc_stat(testing::file_text("/proc/" + std::to_string(child) + "/stat"));
  EXPECT_TRUE(!parsed || parsed->state == "Z");
}

TEST(TerminateWorker, DroppingTheHandleTerminates) {
  pid_t pid;
  {
    auto worker = spawn_sh("sleep 100");
    ASSERT_TRUE(worker.ok());
    pid = worker->pid();
    WorkerProcess moved = std::move(*worker);
    EXPECT_EQ(moved.pid(), pid);
  }
  EXPECT_FALSE(pid_exists(pid));
}

// A worker ("sleep 100") and a joiner waiting to slip into its group.
struct JoinedWorker {
  Result<WorkerProcess> worker;
  Joiner joiner;
};
JoinedWorker worker_with_joiner() {
  JoinedWorker out{spawn_sh("sleep 100"), {}};
  if (out.worker.ok()) out.joiner = fork_joiner(out.worker->pid());
  return out;
}

// A process of the same session that slips into the group after the kill
// keeps it alive: the confirmation must fail, the leader must stay unreaped,
// and the next attempt must kill the group again and succeed.
TEST(TerminateWorker, MemberThatOutlivesTheDeadlineIsNotConfirmed) {
  auto [worker, joiner] = worker_with_joiner();
  ASSERT_TRUE(worker.ok());
  ASSERT_GT(joiner.pid, 0);
  const pid_t group = worker->pid();
  auto start = std::chrono::steady_clock::now();
  Status first = terminate_worker(*worker, scan_after_join(joiner, group));
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error().message(), kTerminationNotConfirmed);
  EXPECT_GE(took, 5s);
  EXPECT_TRUE(pid_exists(group));
  // The dead leader does not make the handle look finished.
  EXPECT_EQ(worker->poll(), WorkerState::kRunning);

  Status second = worker->terminate();
  EXPECT_TRUE(second.ok()) << second.error().full_with_path();
  int status = 0;
  ASSERT_EQ(::waitpid(joiner.pid, &status, 0), joiner.pid);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
}

// After an unconfirmed end the handle counts as running until the last member
// is gone, however it goes; then it ends at once without another wait.
TEST(TerminateWorker, UnconfirmedHandleRunsUntilTheGroupIsGone) {
  auto [worker, joiner] = worker_with_joiner();
  ASSERT_TRUE(worker.ok());
  ASSERT_GT(joiner.pid, 0);
  const pid_t group = worker->pid();
  ASSERT_FALSE(terminate_worker(*worker, scan_after_join(joiner, group)).ok());
  EXPECT_EQ(worker->poll(), WorkerState::kRunning);

  ::kill(joiner.pid, SIGKILL);
  int status = 0;
  ASSERT_EQ(::waitpid(joiner.pid, &status, 0), joiner.pid);
  EXPECT_EQ(worker->poll(), WorkerState::kExited);
  EXPECT_TRUE(pid_exists(group)) << "still unreaped until terminate_worker";
  auto start = std::chrono::steady_clock::now();
  Status second = worker->terminate();
  EXPECT_TRUE(second.ok()) << second.error().full_with_path();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "waited for a whole deadline";
  EXPECT_FALSE(pid_exists(group));
}

TEST(ProcessGroupAlive, FindsAProcessWhoseNameLooksLikeFields) {
  testing::TempDirectory dir;
  auto odd = dir.path() / "z) 1 2 3";
  std::filesystem::copy_file("/bin/sleep", odd);
  auto worker = spawn_worker_process({odd.string(), "100"}, {});
  ASSERT_TRUE(worker.ok()) << worker.error().full_with_path();
  std::string stat_line;
  ASSERT_TRUE(eventually([&] {
    stat_line = testing::file_text("/proc/" + std::to_string(worker->pid()) + "/stat");
    return stat_line.find("(z) 1 2 3)") != std::string::npos;
  })) << stat_line;
  Result<bool> alive = process_group_alive(worker->pid());
  ASSERT_TRUE(alive.ok());
  EXPECT_TRUE(*alive);
  ASSERT_TRUE(worker->terminate().ok());
  alive = process_group_alive(worker->pid());
  ASSERT_TRUE(alive.ok());
  EXPECT_FALSE(*alive);
}

// This test process adopts orphans, as the shell does, for one scope.
class ScopedSubreaper {
 public:
  ScopedSubreaper() { EXPECT_TRUE(become_child_subreaper().ok()); }
  ~ScopedSubreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0); }
  ScopedSubreaper(const ScopedSubreaper&) = delete;
  ScopedSubreaper& operator=(const ScopedSubreaper&) = delete;
};

// Whether `pid` still names a process that is not a zombie.
bool live(pid_t pid) {
  std::optional<ProcStat> stat = read_proc_stat(pid);
  return stat && stat->state != "Z";
}

// A worker that dies unasked leaves its tree to the shell: a process that
// left its session and was seen while the worker ran is killed and
// collected, while the shell's own children, adopted or not, are neither
// killed nor robbed of their exit.
TEST(TerminateWorker, OrphansOfAWorkerThatDiedAreEndedAndTheShellsOwnChildrenKept) {
  ScopedSubreaper subreaper;
  testing::TempDirectory dir;
  const auto escaped_file = dir.path() / "escaped";
  const auto stranger_file = dir.path() / "stranger";
  auto worker = spawn_sh("head -c 1 >/dev/null; setsid sh -c 'echo $$ > \"$0\"; exec sleep 100' '" +
                         escaped_file.string() + "' & sleep 100");
  ASSERT_TRUE(worker.ok()) << worker.error().full_with_path();
  const pid_t escaped = read_pid(escaped_file);
  ASSERT_TRUE(eventually([&] { return testing::file_text("/proc/" + std::to_string(escaped) + "/cmdline").starts_with("sleep"); }));
  EXPECT_EQ(worker->poll(), WorkerState::kRunning);  // sees the tree as it stands

  // The shell's own: a child that has ended and waits to be collected by its
  // owner, and a stranger it adopted when that stranger's parent ended.
  SpawnOptions own;
  own.args = {"/bin/sh", "-c", "exit 7"};
  Result<Child> ended = spawn(own);
  ASSERT_TRUE(ended.ok());
  ASSERT_TRUE(eventually([&] { return *ended->has_exited(); }));
  own.args = {"/bin/sh", "-c", "sleep 100 & echo $! > '" + stranger_file.string() + "'"};
  Result<Child> opener = spawn(own);
  ASSERT_TRUE(opener.ok());
  ASSERT_EQ(opener->reap()->value, 0);
  const pid_t stranger = read_pid(stranger_file);
  ASSERT_EQ(read_proc_stat(stranger)->ppid, ::getpid());

  ::kill(worker->pid(), SIGKILL);
  ASSERT_TRUE(eventually([&] { return worker->poll() == WorkerState::kExited; }));
  ASSERT_TRUE(eventually([&] { return read_proc_stat(escaped)->ppid == ::getpid(); }))
      << "the escaped process was not adopted";
  Status stopped = worker->terminate();
  ASSERT_TRUE(stopped.ok()) << stopped.error().full_with_path();
  // Killed and collected: not even a zombie is left.
  std::optional<ProcStat> after = read_proc_stat(escaped);
  EXPECT_TRUE(!after || after->ppid != ::getpid()) << "still there: " << after->state;

  EXPECT_TRUE(live(stranger));
  Result<ExitStatus> status = ended->reap();
  ASSERT_TRUE(status.ok()) << status.error().full_with_path();
  EXPECT_EQ(*status, ExitStatus::exited(7));
  ::kill(stranger, SIGKILL);
  int wait_status = 0;
  EXPECT_EQ(::waitpid(stranger, &wait_status, 0), stranger);
}

// A process table that cannot be read is the error, yet what was already
// frozen is not left frozen: the kills still go out, and the next attempt
// confirms the end.
TEST(TerminateWorker, AScanThatFailsMidWayIsTheErrorAndLeavesNothingFrozen) {
  testing::TempDirectory dir;
  const auto escaped_file = dir.path() / "escaped";
  auto worker = spawn_sh("head -c 1 >/dev/null; setsid sh -c 'echo $$ > \"$0\"; exec sleep 100' '" +
                         escaped_file.string() + "' & sleep 100");
  ASSERT_TRUE(worker.ok());
  const pid_t escaped = read_pid(escaped_file);
  int scans = 0;
  Status stopped = terminate_worker(*worker, [&]() -> Result<ProcTable> {
    if (++scans == 1) return read_proc_table();
    return Error::os("/proc", EIO);
  });
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error().full_with_path(), "/proc: Input/output error");
  EXPECT_TRUE(eventually([&] { return !live(escaped); })) << read_proc_stat(escaped)->state;
  Status again = worker->terminate();
  EXPECT_TRUE(again.ok()) << again.error().full_with_path();
}

}  // namespace
}  // namespace kestrova

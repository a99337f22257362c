// The real `kestrova --miner-worker` process: handshake, process group, the
// single-miner lock, the session log, the parent link and termination. The
// stand-in miner is pre-installed where the worker looks for the release, so
// no network is needed (its digest is the dev build's pin).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "miner/miner_install.h"
#include "miner/pool_config.h"
#include "miner/worker_mode.h"
#include "platform/build_config.h"
#include "platform/crypto.h"
#include "platform/data_dir.h"
#include "process/worker_process.h"
#include "tests/support/child_processes.h"
#include "tests/support/eventually.h"
#include "tests/support/files.h"
#include "tests/support/temp_env.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::eventually;
using testing::mode_of;
using testing::names_in;

// Live (not zombie) means the process still runs.
bool process_live(pid_t pid) {
  auto stat = parse_proc_stat(testing::file_text("/proc/" + std::to_string(pid) + "/stat"));
  return stat && stat->state != "Z";
}

std::vector<pid_t> child_pids(const std::string& log) {
  std::vector<pid_t> pids;
  std::istringstream lines(log);
  std::string line;
  while (std::getline(lines, line))
    if (line.starts_with("child ")) pids.push_back(std::stoi(line.substr(6)));
  return pids;
}

std::vector<std::string> launch_dirs(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.is_directory() && entry.path().filename().string().starts_with(".tmp"))
      names.push_back(entry.path().filename());
  return names;
}

// A fresh tmpfs over `at`, mounted without execute rights; unmounted when
// dropped. Mounting needs privileges a test run may not have.
class NoexecMount {
 public:
  explicit NoexecMount(const fs::path& at) : at_(at) {
    mounted_ = ::mount("tmpfs", at.c_str(), "tmpfs", MS_NOEXEC | MS_NOSUID | MS_NODEV, "mode=0700") == 0;
  }
  ~NoexecMount() {
    if (mounted_) ::umount2(at_.c_str(), MNT_DETACH);
  }
  NoexecMount(const NoexecMount&) = delete;
  NoexecMount& operator=(const NoexecMount&) = delete;
  bool mounted() const { return mounted_; }

 private:
  fs::path at_;
  bool mounted_ = false;
};

PoolConfig pool(const std::string& host) { return PoolConfig{"Wallet123456", host + ":3333", "kawpow", false}; }

// A worker started by hand, for the cases the shell's spawn never produces.
struct HandStarted {
  Child child;

  pid_t pid() const { return child.pid(); }
  // Closes the write end of its stdin.
  void close_link() { child.in().reset(); }
  ExitStatus wait_status() {
    Result<ExitStatus> status = child.reap();
    EXPECT_TRUE(status.ok());
    return status.ok() ? *status : ExitStatus{};
  }
  std::string stderr_text() { return testing::read_to_end(child.err().get()); }
};

enum class Stdin { kClosedPipe, kWrongByte, kHandshake };

HandStarted start_by_hand(const std::vector<std::string>& args, Stdin input, bool own_group,
                          const std::vector<std::pair<std::string, std::string>>& extra_env) {
  SpawnOptions options;
  options.args = {KESTROVA_EXE};
  options.args.insert(options.args.end(), args.begin(), args.end());
  options.env_changes.assign(extra_env.begin(), extra_env.end());
  options.in = StdioAction::pipe();
  options.err = StdioAction::pipe();
  options.new_process_group = own_group;
  Result<Child> child = spawn(options);
  if (!child.ok()) {
    ADD_FAILURE() << child.error().full_with_path();
    std::abort();
  }
  HandStarted started{std::move(*child)};
  if (input == Stdin::kClosedPipe) {
    started.close_link();
  } else {
    unsigned char byte = input == Stdin::kHandshake ? build::kHandshakeByte : build::kHandshakeByte ^ 0x20;
    EXPECT_EQ(::write(started.child.in().get(), &byte, 1), 1);
  }
  return started;
}

class MinerWorker : public ::testing::Test {
 protected:
  MinerWorker() {
    EXPECT_EQ(sha256_hex(testing::file_text(KESTROVA_STAND_IN_MINER)), build::miner_sha256())
        << "the build pins another stand-in; reconfigure with -U KESTROVA_MINER_SHA256";
    fs::create_directories(home_.app_dir() / "miners");
    fs::copy_file(KESTROVA_STAND_IN_MINER, home_.app_dir() / "miners" / miner_release_file_name());
  }
  fs::path app() const { return home_.app_dir(); }
  // Live processes the stand-in started in this test's sessions, found by
  // the variable they all carry, wherever their group or session went.
  std::vector<pid_t> leftovers() const {
    return testing::live_processes_with_env("PEAKMINER_CHILD_OF=" + app().string() + "/");
  }
  // Whether miner.lock is free: no worker of ours still holds it.
  static bool lock_free() {
    Result<InstanceLock> lock = acquire_instance_lock("miner.lock");
    return lock.ok() && std::holds_alternative<LockAcquired>(*lock);
  }
  std::string log() const { return testing::file_text(app() / "miner-session.log"); }

  Result<WorkerProcess> spawn(const PoolConfig& config, const std::string& name = "Player_1") {
    return spawn_worker_process({KESTROVA_EXE, "--miner-worker", name}, pool_config_env(config));
  }

  // Runs a worker that ends on its own, collects it and checks how it ended.
  void run_to_its_end(const PoolConfig& config, ExitStatus expected) {
    auto worker = spawn(config);
    ASSERT_TRUE(worker.ok()) << worker.error().full_with_path();
    ASSERT_TRUE(eventually([&] { return worker->poll() == WorkerState::kExited; }));
    ASSERT_TRUE(worker->terminate().ok());
    EXPECT_EQ(worker->wait_status(), expected);
  }

  testing::TempDataHome home_;
};

TEST_F(MinerWorker, RefusesToStartWithoutAProvenOwner) {
  auto env = pool_config_env(pool("exit-0.example"));
  struct Case {
    std::vector<std::string> args;
    Stdin input;
    bool own_group;
    std::vector<std::pair<std::string, std::string>> env;
    std::string line;
  };
  auto bad_wallet = pool_config_env(PoolConfig{"short", "h:1", "a", false});
  const Case cases[] = {
      {{"--miner-worker", "ab"}, Stdin::kHandshake, true, env, "Kestrova: Invalid username\n"},
      {{"--miner-worker", "Player_1"}, Stdin::kClosedPipe, true, env, "Kestrova: unexpected end of file\n"},
      {{"--miner-worker", "Player_1"}, Stdin::kWrongByte, true, env, "Kestrova: No owning launcher\n"},
      {{"--miner-worker", "Player_1"}, Stdin::kHandshake, false, env, "Kestrova: Missing process group\n"},
      {{"--miner-worker", "Player_1"}, Stdin::kHandshake, true, {}, "Kestrova: missing KESTROVA_POOL_WALLET\n"},
      {{"--miner-worker", "Player_1"}, Stdin::kHandshake, true, bad_wallet, "Kestrova: invalid wallet\n"},
  };
  testing::ScopedEnv clean;
  for (const char* name : {kPoolWalletVar, kPoolHostVar, kPoolAlgorithmVar, kPoolTlsVar}) clean.set(name, std::nullopt);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    HandStarted worker = start_by_hand(c.args, c.input, c.own_group, c.env);
    EXPECT_EQ(worker.stderr_text(), c.line);
    EXPECT_EQ(worker.wait_status(), ExitStatus::exited(1));
    // Nothing of the session was touched.
    EXPECT_FALSE(fs::exists(app() / "miner.lock"));
    EXPECT_FALSE(fs::exists(app() / "miner-session.log"));
  }
}

TEST_F(MinerWorker, ADataDirectoryOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a directory to another user needs root";
  ASSERT_EQ(::chown(app().c_str(), 65534, 65534), 0);
  HandStarted worker = start_by_hand({"--miner-worker", "Player_1"}, Stdin::kHandshake, true,
                                     pool_config_env(pool("exit-0.example")));
  EXPECT_EQ(worker.stderr_text(), "Kestrova: " + app().string() + " belongs to another user\n");
  EXPECT_EQ(worker.wait_status(), ExitStatus::exited(1));
  EXPECT_FALSE(fs::exists(app() / "miner.lock"));
  EXPECT_FALSE(fs::exists(app() / "miner-session.log"));
}

TEST_F(MinerWorker, NormalEndWritesHeaderAndMinerOutputAndExitsZero) {
  ASSERT_NO_FATAL_FAILURE(run_to_its_end(pool("exit-0.example"), ExitStatus::exited(0)));
  std::string text = log();
  EXPECT_TRUE(text.starts_with("Kestrova: PeakMiner 2.21.0, mining explicitly started by user.\n"
                               "peakminer 2.21.0 (stand-in) pool=exit-0.example:3333 "
                               "wallet=Wallet123456.Player_1 coin=kawpow"))
      << text;
  EXPECT_EQ(text.find("Miner stopped"), std::string::npos);
  EXPECT_TRUE(launch_dirs(app()).empty());
}

TEST_F(MinerWorker, FailedMinerEndsWithTheFailureLineAndStatusOne) {
  ASSERT_NO_FATAL_FAILURE(run_to_its_end(pool("exit-3.example"), ExitStatus::exited(1)));
  std::string text = log();
  EXPECT_TRUE(text.ends_with("peakminer: progress 0 shares (stderr)\n"
                             "Miner stopped: Miner exited unexpectedly. If Windows Security blocked a "
                             "file, review Protection history; no security settings were modified.\n") ||
              text.ends_with("peakminer: progress 0 shares\n"
                             "Miner stopped: Miner exited unexpectedly. If Windows Security blocked a "
                             "file, review Protection history; no security settings were modified.\n"))
      << text;
}

// The launch copy on a file system without execute rights cannot start: the
// log names the system's reason, not the private copy's path.
TEST_F(MinerWorker, ALaunchRefusedByTheFileSystemLogsTheSystemsReason) {
  NoexecMount noexec(home_.base());
  if (!noexec.mounted()) GTEST_SKIP() << "mounting a tmpfs is not permitted here";
  fs::create_directories(app() / "miners");
  fs::copy_file(KESTROVA_STAND_IN_MINER, app() / "miners" / miner_release_file_name());
  ASSERT_NO_FATAL_FAILURE(run_to_its_end(pool("exit-0.example"), ExitStatus::exited(1)));
  EXPECT_EQ(log(), session_log_header() +
                       "Miner stopped: Could not launch verified miner: Permission denied. If Windows "
                       "Security blocked a file, review Protection history; no security settings were "
                       "modified.\n");
  EXPECT_TRUE(launch_dirs(app()).empty());
}

// A failure of the system on a file of the session is its words alone in
// the log: the path the error carries stays out of the line.
TEST_F(MinerWorker, AnOsErrorInTheLogIsTheSystemsWordsWithoutThePath) {
  fs::remove_all(app() / "miners");
  testing::write_file(app() / "miners", "not a folder");
  ASSERT_NO_FATAL_FAILURE(run_to_its_end(pool("exit-0.example"), ExitStatus::exited(1)));
  EXPECT_EQ(log(), "Kestrova: PeakMiner 2.21.0, mining explicitly started by user.\n"
                   "Miner stopped: File exists. If Windows Security blocked a file, review "
                   "Protection history; no security settings were modified.\n");
}

TEST_F(MinerWorker, SecondWorkerIsRefusedAndLeavesTheLogAlone) {
  auto first = spawn(pool("running.example"));
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(eventually([&] { return log().find("progress 1 shares") != std::string::npos; }));
  HandStarted second = start_by_hand({"--miner-worker", "Other_2"}, Stdin::kHandshake, true,
                                     pool_config_env(pool("exit-0.example")));
  EXPECT_EQ(second.stderr_text(), "Kestrova: Another Kestrova miner is already running\n");
  EXPECT_EQ(second.wait_status(), ExitStatus::exited(1));
  std::string text = log();
  EXPECT_TRUE(text.starts_with("Kestrova: PeakMiner 2.21.0, mining explicitly started by user.\n"
                               "peakminer 2.21.0 (stand-in) pool=running.example:3333 wallet=Wallet123456.Player_1"));
  EXPECT_EQ(first->poll(), WorkerState::kRunning);
  EXPECT_TRUE(first->terminate().ok());
}

TEST_F(MinerWorker, ClosingTheParentLinkKillsWorkerMinerAndItsChildren) {
  HandStarted worker = start_by_hand({"--miner-worker", "Player_1"}, Stdin::kHandshake, true,
                                     pool_config_env(pool("fork-2.example")));
  std::vector<pid_t> children;
  ASSERT_TRUE(eventually([&] {
    children = child_pids(log());
    return children.size() == 2;
  }));
  worker.close_link();
  EXPECT_EQ(worker.wait_status(), ExitStatus::killed(SIGKILL));
  EXPECT_TRUE(eventually([&] {
    auto alive = process_group_alive(worker.pid());
    return alive.ok() && !*alive;
  }));
  for (pid_t child : children) EXPECT_FALSE(process_live(child)) << child;
}

TEST_F(MinerWorker, ClosingTheLinkDuringTheDownloadKillsTheWorkerAndTheNextSessionDropsThePartialFile) {
  // The release host is reached through https_proxy; this proxy takes the
  // connection and never answers, so the download waits.
  int proxy = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(proxy, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(proxy, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(proxy, 4), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(proxy, reinterpret_cast<sockaddr*>(&address), &length), 0);
  testing::ScopedEnv env;
  const std::string proxy_url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) env.set(name, proxy_url);
  for (const char* name : {"no_proxy", "NO_PROXY"}) env.set(name, std::nullopt);
  fs::remove(app() / "miners" / miner_release_file_name());

  HandStarted worker = start_by_hand({"--miner-worker", "Player_1"}, Stdin::kHandshake, true,
                                     pool_config_env(pool("running.example")));
  // The temporary download file exists once the request is under way.
  ASSERT_TRUE(eventually([&] {
    for (const auto& entry : fs::directory_iterator(app() / "miners"))
      if (entry.path().filename().string().starts_with(".tmp")) return true;
    return false;
  }));
  std::this_thread::sleep_for(200ms);
  worker.close_link();
  ExitStatus status = worker.wait_status();
  ::close(proxy);
  EXPECT_EQ(status, ExitStatus::killed(SIGKILL));
  EXPECT_EQ(log(), session_log_header());

  // The partial download stays behind; the next session removes it, and only
  // it: other names, a directory and a link (whose target survives) stay.
  std::vector<std::string> partial = names_in(app() / "miners");
  ASSERT_EQ(partial.size(), 1u);
  ASSERT_TRUE(partial[0].starts_with(".tmp") && partial[0].size() == 10) << partial[0];
  const fs::path miners = app() / "miners";
  std::ofstream(miners / ".tmpABCDE") << "five";
  std::ofstream(miners / ".tmpABCDEFG") << "seven";
  std::ofstream(miners / "tmpABCDEF") << "no dot";
  fs::create_directory(miners / ".tmpDIR001");
  std::ofstream(home_.base() / "outside") << "link target";
  fs::create_symlink(home_.base() / "outside", miners / ".tmpLNK001");
  fs::copy_file(KESTROVA_STAND_IN_MINER, miners / miner_release_file_name());

  for (const char* name : {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) env.set(name, std::nullopt);
  auto next = spawn(pool("exit-0.example"));
  ASSERT_TRUE(next.ok());
  ASSERT_TRUE(eventually([&] { return next->poll() == WorkerState::kExited; }));
  ASSERT_TRUE(next->terminate().ok());
  EXPECT_EQ(next->wait_status(), ExitStatus::exited(0));
  EXPECT_EQ(names_in(miners), (std::vector<std::string>{".tmpABCDE", ".tmpABCDEFG", ".tmpDIR001",
                                                        ".tmpLNK001", miner_release_file_name(),
                                                        "tmpABCDEF"}));
  EXPECT_EQ(testing::file_text(home_.base() / "outside"), "link target");
}

TEST_F(MinerWorker, SessionFilesArePrivate) {
  testing::ScopedUmask mask(022);
  // A log left readable by everyone by an earlier version is made private.
  std::ofstream(app() / "miner-session.log") << "an earlier session\n";
  ASSERT_EQ(::chmod((app() / "miner-session.log").c_str(), 0644), 0);
  auto worker = spawn(pool("running.example"));
  ASSERT_TRUE(worker.ok());
  ASSERT_TRUE(eventually([&] { return log().find("progress 1 shares") != std::string::npos; }));
  std::vector<std::string> launched = launch_dirs(app());
  ASSERT_EQ(launched.size(), 1u);
  EXPECT_EQ(mode_of(app() / launched[0]), 0700u);
  EXPECT_EQ(mode_of(app() / launched[0] / "peakminer"), 0700u);
  EXPECT_EQ(mode_of(app() / "miner.lock"), 0600u);
  EXPECT_EQ(mode_of(app() / "miner-session.log"), 0600u);
  EXPECT_TRUE(worker->terminate().ok());
}

TEST_F(MinerWorker, ASessionLogThatIsALinkIsRefusedAndItsTargetKept) {
  std::ofstream(home_.base() / "elsewhere") << "someone else's file\n";
  fs::create_symlink(home_.base() / "elsewhere", app() / "miner-session.log");
  HandStarted worker = start_by_hand({"--miner-worker", "Player_1"}, Stdin::kHandshake, true,
                                     pool_config_env(pool("exit-0.example")));
  EXPECT_EQ(worker.stderr_text(), "Kestrova: Too many levels of symbolic links\n");
  EXPECT_EQ(worker.wait_status(), ExitStatus::exited(1));
  EXPECT_EQ(testing::file_text(home_.base() / "elsewhere"), "someone else's file\n");
  EXPECT_TRUE(fs::is_symlink(app() / "miner-session.log"));
}

TEST_F(MinerWorker, TerminateLeavesNoneBehindAndTheNextSessionClearsTheLaunchDir) {
  auto worker = spawn(pool("fork-3.example"));
  ASSERT_TRUE(worker.ok());
  std::vector<pid_t> children;
  ASSERT_TRUE(eventually([&] {
    children = child_pids(log());
    return children.size() == 3;
  }));
  Status stopped = worker->terminate();
  ASSERT_TRUE(stopped.ok()) << stopped.error().full_with_path();
  EXPECT_EQ(worker->wait_status(), ExitStatus::killed(SIGKILL));
  for (pid_t child : children) EXPECT_FALSE(process_live(child)) << child;
  EXPECT_TRUE(worker->terminate().ok()) << "a second call also succeeds";

  // The killed session left its launch directory behind; things that only
  // look similar must survive the clean-up.
  ASSERT_EQ(launch_dirs(app()).size(), 1u);
  fs::create_directory(app() / ".tmpABC");
  std::ofstream(app() / ".tmpFILE01") << "not a directory";
  fs::create_directory(app() / "keep");
  fs::create_directory_symlink(app() / "keep", app() / ".tmpLINK01");

  auto next = spawn(pool("exit-0.example"));
  ASSERT_TRUE(next.ok());
  ASSERT_TRUE(eventually([&] { return next->poll() == WorkerState::kExited; }));
  ASSERT_TRUE(next->terminate().ok());
  EXPECT_EQ(next->wait_status(), ExitStatus::exited(0));
  std::vector<std::string> left = launch_dirs(app());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{".tmpABC", ".tmpLINK01"}));
  EXPECT_TRUE(fs::exists(app() / ".tmpFILE01"));
  EXPECT_TRUE(fs::exists(app() / "keep"));
}

// Children that leave the miner's process group or session, or lose their
// parent, end with the session however it ends, and the lock goes with it.
TEST_F(MinerWorker, ChildrenThatLeftTheGroupEndWithEveryEndOfTheSession) {
  enum class End { kTerminate, kLinkClosed, kMinerDied };
  struct Case {
    const char* mode;
    End end;
  };
  std::vector<Case> cases;
  for (const char* mode : {"setsid-2", "daemon-2", "stubborn-2"})
    for (End end : {End::kTerminate, End::kLinkClosed, End::kMinerDied}) cases.push_back({mode, end});
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " end " + std::to_string(static_cast<int>(c.end)));
    const PoolConfig config = pool(std::string(c.mode) + ".example");
    // The last session's log must not pass for this one's.
    fs::remove(app() / "miner-session.log");
    std::optional<HandStarted> by_hand;
    std::optional<WorkerProcess> worker;
    if (c.end == End::kLinkClosed) {
      by_hand.emplace(start_by_hand({"--miner-worker", "Player_1"}, Stdin::kHandshake, true,
                                    pool_config_env(config)));
    } else {
      auto spawned = spawn(config);
      ASSERT_TRUE(spawned.ok()) << spawned.error().full_with_path();
      worker.emplace(std::move(*spawned));
    }
    const pid_t leader = by_hand ? by_hand->pid() : worker->pid();
    std::vector<pid_t> children;
    ASSERT_TRUE(eventually([&] {
      children = child_pids(log());
      return children.size() == 2;
    })) << log();
    for (pid_t child : children) {
      std::optional<ProcStat> stat = read_proc_stat(child);
      ASSERT_TRUE(stat) << child;
      EXPECT_NE(stat->pgrp, leader) << "the child did not leave the group";
    }
    std::vector<pid_t> running = leftovers();
    for (pid_t child : children)
      EXPECT_NE(std::find(running.begin(), running.end(), child), running.end()) << child;

    switch (c.end) {
      case End::kTerminate: {
        Status stopped = worker->terminate();
        ASSERT_TRUE(stopped.ok()) << stopped.error().full_with_path();
        EXPECT_EQ(worker->wait_status(), ExitStatus::killed(SIGKILL));
        // Confirmed means confirmed: nothing is left to wait for.
        EXPECT_EQ(leftovers(), std::vector<pid_t>{});
        break;
      }
      case End::kLinkClosed:
        by_hand->close_link();
        EXPECT_EQ(by_hand->wait_status(), ExitStatus::killed(SIGKILL));
        EXPECT_TRUE(eventually([&] { return leftovers().empty(); })) << leftovers().size();
        break;
      case End::kMinerDied: {
        // The miner is the worker's one child in its group (adopted orphans are not).
        Result<ProcTable> table = read_proc_table();
        ASSERT_TRUE(table.ok());
        std::vector<pid_t> miners;
        for (const ProcEntry& e : *table)
          if (e.stat.ppid == leader && e.stat.pgrp == leader && e.live()) miners.push_back(e.pid);
        ASSERT_EQ(miners.size(), 1u);
        ::kill(miners[0], SIGKILL);
        ASSERT_TRUE(eventually([&] { return worker->poll() == WorkerState::kExited; }));
        // The worker ended its tree itself, before its own end.
        EXPECT_EQ(leftovers(), std::vector<pid_t>{});
        ASSERT_TRUE(worker->terminate().ok());
        EXPECT_EQ(worker->wait_status(), ExitStatus::exited(1));
        break;
      }
    }
    EXPECT_TRUE(lock_free());
  }
}

}  // namespace
}  // namespace kestrova

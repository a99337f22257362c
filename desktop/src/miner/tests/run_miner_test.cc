// Launch of the miner from a private copy, with the stand-in miner as a real
// child process.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <thread>

#include "miner/run_miner.h"
#include "platform/crypto.h"
#include "platform/unique_fd.h"
#include "tests/support/files.h"
#include "tests/support/temp_env.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> entries(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

class RunMiner : public ::testing::Test {
 protected:
  RunMiner() {
    data_ = dir_.path() / "KestrovaDesk";
    fs::create_directories(data_ / "miners");
    installed_ = data_ / "miners" / "release";
    fs::copy_file(KESTROVA_STAND_IN_MINER, installed_);
    fs::permissions(installed_, fs::perms::owner_read | fs::perms::owner_write);
    log_path_ = data_ / "miner-session.log";
    log_ = UniqueFd(::open(log_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    EXPECT_TRUE(log_.valid());
  }

  Status run(const std::string& pool, bool tls = false) {
    return run_miner(installed_, sha256_hex(testing::file_text(installed_)), "Player_1",
                     PoolConfig{"Wallet123456", pool, "kawpow", tls}, log_.get(), data_);
  }
  std::string log() const { return testing::file_text(log_path_); }

  testing::TempDirectory dir_;
  fs::path data_, installed_, log_path_;
  UniqueFd log_;
};

TEST_F(RunMiner, NormalEndSucceedsWithBothStreamsInTheLogAndCleansUp) {
  ASSERT_EQ(::write(log_.get(), "header\n", 7), 7);
  Status status = run("exit-0.example:3333");
  ASSERT_TRUE(status.ok()) << status.error().full_with_path();
  std::string text = log();
  EXPECT_TRUE(text.starts_with("header\npeakminer 2.21.0 (stand-in) "
                               "pool=exit-0.example:3333 wallet=Wallet123456.Player_1 coin=kawpow dir=" +
                               data_.string() + "/.tmp"))
      << text;
  EXPECT_NE(text.find("peakminer: progress 0 shares\n"), std::string::npos);
  EXPECT_NE(text.find("peakminer: progress 0 shares (stderr)\n"), std::string::npos);
  EXPECT_EQ(entries(data_), (std::vector<std::string>{"miner-session.log", "miners"})) << "launch dir removed";
}

TEST_F(RunMiner, NonZeroExitOrSignalIsUnexpected) {
  for (const char* pool : {"exit-1.example:3333", "exit-77.example:3333", "crash.example:3333"}) {
    SCOPED_TRACE(pool);
    Status status = run(pool);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().full_with_path(), "Miner exited unexpectedly");
  }
  EXPECT_EQ(entries(data_), (std::vector<std::string>{"miner-session.log", "miners"}));
}

TEST_F(RunMiner, EnvironmentIsFilteredAndTheThreeValuesSet) {
  testing::ScopedEnv env;
  env.set("peak_pool", "inherited");
  env.set("Forge_Threads", "8");
  env.set("KESTROVA_POOL_WALLET", "leak");
  env.set("kestrova_pool_tls", "1");
  env.set("PEAK_WALLET", "stale");
  env.set("PEAKX", "stays");
  env.set("FORGE", "stays too");
  env.set("KESTROVA_POOLX", "kept");
  ASSERT_TRUE(run("env.example:3333", true).ok());
  std::string text = log();
  for (const char* gone : {"peak_pool=", "Forge_Threads=", "KESTROVA_POOL_WALLET=", "kestrova_pool_tls=",
                           "PEAK_WALLET=stale"})
    EXPECT_EQ(text.find(std::string("\n") + gone), std::string::npos) << gone;
  for (const char* kept : {"PEAKX=stays\n", "FORGE=stays too\n", "KESTROVA_POOLX=kept\n",
                           "PEAK_POOL=stratum+ssl://env.example:3333\n",
                           "PEAK_WALLET=Wallet123456.Player_1\n", "PEAK_COIN=kawpow\n"})
    EXPECT_NE(text.find(std::string("\n") + kept), std::string::npos) << kept;
}

TEST(MinerEnvironment, PoolWithoutTlsHasNoScheme) {
  auto env = miner_environment({"PATH=/bin", "Peak_Coin=x", "ODD"}, PoolConfig{"W", "h:1", "a", false}, "n");
  EXPECT_EQ(env, (std::vector<std::string>{"PATH=/bin", "ODD", "PEAK_POOL=h:1", "PEAK_WALLET=W.n",
                                           "PEAK_COIN=a"}));
}

TEST_F(RunMiner, FileThatCannotBeExecutedIsALaunchFailure) {
  std::ofstream(installed_, std::ios::trunc) << "\x7f" "ELF garbage";
  Status status = run("exit-0.example:3333");
  ASSERT_FALSE(status.ok());
  // The cause is the system's reason alone, not the private copy's path.
  EXPECT_EQ(status.error().full_with_path(), "Could not launch verified miner: Exec format error");
  EXPECT_EQ(entries(data_).size(), 2u);
}

TEST_F(RunMiner, ACopyThatDoesNotMatchThePinIsNeverLaunched) {
  // The pin checked at install time, then another file in its place by the
  // time the copy is made: what would run is what gets hashed.
  const std::string pinned = sha256_hex(testing::file_text(installed_));
  std::ofstream(installed_, std::ios::trunc) << "#!/bin/sh\necho swapped ran\n";
  Status status = run_miner(installed_, pinned, "Player_1",
                            PoolConfig{"Wallet123456", "exit-0.example:3333", "kawpow", false},
                            log_.get(), data_);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().full_with_path(), "Miner signature hash mismatch");
  EXPECT_EQ(log(), "");
  EXPECT_EQ(entries(data_), (std::vector<std::string>{"miner-session.log", "miners"}));
}

TEST_F(RunMiner, MissingInstallIsAnIoError) {
  fs::remove(installed_);
  Status status = run("exit-0.example:3333");
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message(), "No such file or directory");
  EXPECT_EQ(entries(data_).size(), 2u);
}

TEST_F(RunMiner, LaunchCopyIsPrivateAndExecutable) {
  // The stand-in prints its working directory: the launch directory, holding
  // only the copy; inspect it while the miner is still running.
  std::thread runner([&] { (void)run("stay.example:3333"); });
  fs::path launch_dir;
  for (int i = 0; i < 500 && launch_dir.empty(); ++i) {
    std::string text = log();
    auto at = text.find("dir=");
    auto end = text.find('\n', at);
    if (at != std::string::npos && end != std::string::npos) launch_dir = text.substr(at + 4, end - at - 4);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(launch_dir.empty());
  struct stat st {};
  ASSERT_EQ(::stat(launch_dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(::stat((launch_dir / "peakminer").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(entries(launch_dir), std::vector<std::string>{"peakminer"});
  EXPECT_EQ(testing::file_text(launch_dir / "peakminer"), testing::file_text(KESTROVA_STAND_IN_MINER));
  // End the miner (a child of this process) the way the shell would not: by
  // its pid, found from /proc via its working directory.
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::error_code ec;
    if (fs::read_symlink(entry.path() / "cwd", ec) == launch_dir) ::kill(std::stoi(entry.path().filename()), SIGKILL);
  }
  runner.join();
  EXPECT_FALSE(fs::exists(launch_dir));
}

}  // namespace
}  // namespace kestrova

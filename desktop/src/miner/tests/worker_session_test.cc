// The worker's session in-process: lock, log, install from a loopback release
// host, launch, failure line.
#include <httplib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "miner/worker_mode.h"
#include "platform/crypto.h"
#include "platform/data_dir.h"
#include "miner/tests/no_proxy_env.h"
#include "tests/support/files.h"
#include "tests/support/temp_env.h"
#include "tests/support/test_pki.h"
#include "tests/support/tls_test_server.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

const std::string kFailureTail =
    ". If Windows Security blocked a file, review Protection history; no security settings were "
    "modified.\n";

class WorkerSession : public ::testing::Test {
 protected:
  WorkerSession() : pki_(testing::TestPki::make()), server_(pki_) {
    stand_in_ = testing::file_text(KESTROVA_STAND_IN_MINER);
    server_.get(miner_release_path(), [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(stand_in_, "application/octet-stream");
    });
    server_.get("/gone", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    server_.start();
    // A server stopped before its loop has started would never stop.
    while (!server_.raw().is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  MinerSource source(const std::string& path = miner_release_path()) {
    return MinerSource{server_.origin() + path, sha256_hex(stand_in_), pki_.ca_pem};
  }
  std::string log() const { return testing::file_text(home_.app_dir() / "miner-session.log"); }

  testing::NoProxyEnv no_proxy_;
  testing::TempDataHome home_;
  testing::TestPki pki_;
  testing::TlsTestServer server_;
  std::string stand_in_;
};

const PoolConfig kExitZero{"Wallet123456", "exit-0.example:3333", "kawpow", false};

TEST_F(WorkerSession, InstallsRunsAndLogs) {
  Status status = run_worker_session("Player_1", kExitZero, source());
  ASSERT_TRUE(status.ok()) << status.error().full_with_path();
  EXPECT_TRUE(log().starts_with(session_log_header() + "peakminer 2.21.0 (stand-in) pool=exit-0.example:3333"));
  EXPECT_EQ(session_log_header(), "Kestrova: PeakMiner 2.21.0, mining explicitly started by user.\n");
  EXPECT_TRUE(fs::exists(home_.app_dir() / "miners" / miner_release_file_name()));
  EXPECT_TRUE(fs::exists(home_.app_dir() / "miner.lock"));
}

TEST_F(WorkerSession, InstallFailureIsLoggedWithAllItsCauses) {
  Error error = Error("outer", Error("middle", Error("inner")));
  EXPECT_EQ(session_failure_line(error), "Miner stopped: outer: middle: inner" + kFailureTail);

  Status status = run_worker_session("Player_1", kExitZero, source("/gone"));
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(log(), session_log_header() + session_failure_line(status.error()));

  MinerSource wrong = source();
  wrong.sha256 = std::string(64, '0');
  status = run_worker_session("Player_1", kExitZero, wrong);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(log(), session_log_header() + "Miner stopped: Miner signature hash mismatch" + kFailureTail)
      << "a new session truncates the log";
}

TEST_F(WorkerSession, BusyLockIsRefusedBeforeTheLogIsOpened) {
  fs::create_directories(home_.app_dir());
  std::ofstream(home_.app_dir() / "miner-session.log") << "running session\n";
  auto held = acquire_instance_lock("miner.lock");
  ASSERT_TRUE(held.ok());
  ASSERT_TRUE(std::holds_alternative<LockAcquired>(*held));
  // flock locks belong to the open file description: a second open in this
  // process conflicts just like another process would.
  Status status = run_worker_session("Player_1", kExitZero, source());
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().message(), "Another Kestrova miner is already running");
  EXPECT_EQ(log(), "running session\n");
}

}  // namespace
}  // namespace kestrova

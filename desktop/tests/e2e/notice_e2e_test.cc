// Desktop notices from the real shell: its own session bus with the stand-in
// notification service, real X focus under Xvfb, and a worker killed from
// outside.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>

#include "tests/e2e/shell_harness.h"
#include "tests/support/child_processes.h"
#include "tests/support/session_bus.h"
#include "tests/support/temp_env.h"

namespace kestrova::e2e {
namespace {

using kestrova::testing::PrivateSessionBus;
using kestrova::testing::ScopedEnv;
using kestrova::testing::TempDirectory;
using kestrova::testing::TestChild;

const std::string kMainTitle = "Kestrova v0.4.0";

class NoticeE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    // The accessibility services the bus would start for the shell outlive
    // the test and hold its output open.
    env_.set("NO_AT_BRIDGE", "1");
    bus_ = PrivateSessionBus::start();  // the shell inherits its address
    if (!bus_) GTEST_SKIP() << "no dbus-daemon to run a session bus";
    log_ = dir_.path() / "notices.log";
    std::ofstream(log_).flush();
    service_ = TestChild::start({KESTROVA_TEST_PYTHON, KESTROVA_NOTIFICATION_SERVICE, "--log",
                                 log_.string()});
    ASSERT_TRUE(service_.has_value());
    ASSERT_EQ(service_->read_line(20s), std::optional<std::string>("ready"));
    proxy_.route("primary.kestrova.test", server_.port());
    proxy_.route("backup.kestrova.test", server_.port());
    proxy_.hang("releases.kestrova.test");
  }

  std::vector<Json> notices() {
    std::vector<Json> seen;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) {
      if (auto value = parse_json_strict(line)) seen.push_back(*value);
    }
    return seen;
  }

  Json call(const std::string& method, const std::string& args_js = "[]") {
    auto result = server_.run("return await window.__call(" + json_quote(method) + ", " + args_js +
                              ", 30000);");
    EXPECT_TRUE(result.has_value()) << method;
    return result ? (*result)["value"] : Json();
  }

  // Start with consent; the reply's value.
  Json start() {
    server_.run(R"(window.__start = window.__call("start", [], 30000); return 1;)");
    auto dialog = wait_window(shell_->pid(), [](const XWindow& w) { return w.title != kMainTitle; }, 15s);
    EXPECT_TRUE(dialog) << "no consent dialog";
    if (dialog) click_at(dialog->id, 0.75, 0.93);
    auto result = server_.run("return await window.__start;", 30s);
    return result ? (*result)["value"][0][3] : Json();
  }

  void kill_worker_until_crash_call(int nth) {
    auto workers = children_with_arg(shell_->pid(), "--miner-worker");
    ASSERT_EQ(workers.size(), 1u);
    ::kill(workers[0], SIGKILL);
    EXPECT_TRUE(server_.wait_true("window.__calls.filter(c => c[0] === 'onMinerCrash').length === " +
                                      std::to_string(nth),
                                  5s));
  }

  TempDirectory dir_;
  ScopedEnv env_;
  std::unique_ptr<PrivateSessionBus> bus_;
  std::filesystem::path log_;
  std::optional<TestChild> service_;
  Sandbox sandbox_;
  TestServer server_;
  ConnectProxy proxy_;
  std::unique_ptr<ShellProcess> shell_;
};

TEST_F(NoticeE2E, CrashOutsideTheWindowIsNoticedOnce) {
  shell_ = std::make_unique<ShellProcess>(proxy_, sandbox_);
  ASSERT_TRUE(server_.wait_loaded());
  auto main_window = wait_window(shell_->pid(), [](const XWindow& w) { return w.title == kMainTitle; });
  ASSERT_TRUE(main_window);
  OtherWindow other;
  ASSERT_NE(other.id(), 0u);
  EXPECT_EQ(call("setWorker", R"(["alice_1"])")[0][3], "ok");

  // Another window is active: one notice.
  ASSERT_EQ(start(), "started");
  ASSERT_TRUE(focus_window(other.id()));
  kill_worker_until_crash_call(1);
  for (int i = 0; i < 50 && notices().empty(); ++i) std::this_thread::sleep_for(100ms);
  std::this_thread::sleep_for(2s);  // later ticks add nothing
  auto seen = notices();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0]["summary"], "Kestrova");
  EXPECT_EQ(seen[0]["hints"]["image-path"], "com.kestrova.Kestrova");
  EXPECT_EQ(seen[0]["hints"]["desktop-entry"], "com.kestrova.Kestrova");
  EXPECT_FALSE(seen[0]["body"].get<std::string>().empty());

  // The shell's window is active: the page's notice is enough.
  ASSERT_EQ(start(), "started");
  ASSERT_TRUE(focus_window(main_window->id));
  kill_worker_until_crash_call(2);
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(notices().size(), 1u);

  // A stop the user asked for, with another window active: none.
  ASSERT_EQ(start(), "started");
  ASSERT_TRUE(focus_window(other.id()));
  EXPECT_EQ(call("stop")[0][3], "stopped");
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(notices().size(), 1u);
}

}  // namespace
}  // namespace kestrova::e2e

// The sleep watch against a private bus playing the system bus, with
// python-dbusmock's login-manager template (its Inhibit hands out the write
// end of a pipe and lists the inhibitor until every copy is closed), a login
// manager that refuses, and none at all.
#include "main/desktop/sleep_watch.h"

#include <gtest/gtest.h>

#include <memory>

#include "tests/support/child_processes.h"
#include "tests/support/main_context.h"
#include "tests/support/session_bus.h"

namespace kestrova::testing {
namespace {

using namespace std::chrono_literals;

const std::string kLogin = "org.freedesktop.login1";
const std::string kPath = "/org/freedesktop/login1";
const std::string kManager = "org.freedesktop.login1.Manager";

class SleepWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bus_ = PrivateSessionBus::start_as_system_bus();
    ASSERT_TRUE(bus_);
  }
  void TearDown() override {
    watch_.reset();
    login_.reset();
    // The shared connection outlives this test's bus otherwise.
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr)) {
      g_dbus_connection_set_exit_on_close(bus, FALSE);
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
  }

  void start_login_manager(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {KESTROVA_TEST_PYTHON, "-m", "dbusmock", "--system"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto child = TestChild::start(argv);
    ASSERT_TRUE(child);
    login_ = std::make_unique<TestChild>(std::move(*child));
    ASSERT_EQ(run_program({"gdbus", "wait", "--system", "--timeout", "20", kLogin}).status, 0);
  }
  ProgramRun login_call(const std::string& method, const std::vector<std::string>& args = {}) {
    std::vector<std::string> argv = {"gdbus", "call", "--system", "--dest", kLogin,
                                     "--object-path", kPath, "--method", method};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_program(argv);
  }
  void prepare_for_sleep(bool starting) {
    ProgramRun run = login_call("org.freedesktop.DBus.Mock.EmitSignal",
                                {kManager, "PrepareForSleep", "b", starting ? "[<true>]" : "[<false>]"});
    ASSERT_EQ(run.status, 0) << run.err;
  }
  // The login manager's list of inhibitors, as gdbus prints it.
  std::string inhibitors() { return login_call(kManager + ".ListInhibitors").out; }
  bool spin(const std::function<bool()>& done) { return spin_until(nullptr, done, 20s); }

  std::unique_ptr<PrivateSessionBus> bus_;
  std::unique_ptr<TestChild> login_;
  std::vector<std::string> lines_;
  std::unique_ptr<SleepWatch> watch_;
};

const std::string kOurs = "('sleep', 'Kestrova', 'Stopping the miner before sleep', 'delay'";

TEST_F(SleepWatchTest, HeldWhileAWorkerRunsAndLetGoOnlyOnceItHasStoppedForSleep) {
  start_login_manager({"--template", "logind"});
  watch_ = std::make_unique<SleepWatch>([this](const std::string& line) { lines_.push_back(line); });
  ASSERT_TRUE(spin([&] { return watch_->sleep() == Condition::kClear; }));
  EXPECT_EQ(inhibitors().find(kOurs), std::string::npos);

  watch_->worker_running(true);
  ASSERT_TRUE(spin([&] { return watch_->holding(); }));
  EXPECT_NE(inhibitors().find(kOurs), std::string::npos) << inhibitors();

  // Going to sleep: the condition holds at once, the inhibitor stays until
  // the worker is reported stopped, however often the signal comes.
  prepare_for_sleep(true);
  ASSERT_TRUE(spin([&] { return watch_->sleep() == Condition::kHolds; }));
  prepare_for_sleep(true);
  spin_until(nullptr, [] { return false; }, 300ms);
  EXPECT_TRUE(watch_->holding());
  EXPECT_NE(inhibitors().find(kOurs), std::string::npos);
  watch_->worker_running(false);
  EXPECT_FALSE(watch_->holding());
  // The login manager sees the descriptor closed (its list follows the pipe).
  EXPECT_TRUE(spin([&] { return inhibitors().find(kOurs) == std::string::npos; }))
      << "the descriptor was not closed";

  // Woken up: clear, and held again once a worker runs.
  prepare_for_sleep(false);
  ASSERT_TRUE(spin([&] { return watch_->sleep() == Condition::kClear; }));
  EXPECT_FALSE(watch_->holding());
  watch_->worker_running(true);
  ASSERT_TRUE(spin([&] { return watch_->holding(); }));
  // A worker whose stop could not be confirmed does not keep the PC awake.
  prepare_for_sleep(true);
  ASSERT_TRUE(spin([&] { return watch_->sleep() == Condition::kHolds; }));
  watch_->worker_running(true);
  EXPECT_FALSE(watch_->holding());
  prepare_for_sleep(false);
  ASSERT_TRUE(spin([&] { return watch_->sleep() == Condition::kClear; }));
  watch_->worker_running(true);
  ASSERT_TRUE(spin([&] { return watch_->holding(); }));

  // The login manager leaves: unknown, and nothing is held for it.
  login_.reset();
  ASSERT_TRUE(spin([&] { return watch_->sleep() == Condition::kUnknown; }));
  EXPECT_FALSE(watch_->holding());
  watch_->worker_running(true);
  EXPECT_FALSE(watch_->holding());
  EXPECT_TRUE(lines_.empty());
}

TEST_F(SleepWatchTest, NoLoginManagerOrOneThatRefusesChangesNothingButOneLine) {
  watch_ = std::make_unique<SleepWatch>([this](const std::string& line) { lines_.push_back(line); });
  watch_->worker_running(true);
  spin_until(nullptr, [] { return false; }, 500ms);
  EXPECT_EQ(watch_->sleep(), Condition::kUnknown);
  EXPECT_FALSE(watch_->holding());
  EXPECT_TRUE(lines_.empty());
  watch_.reset();

  // A login manager without the method refuses every call.
  start_login_manager({kLogin, kPath, kManager});
  watch_ = std::make_unique<SleepWatch>([this](const std::string& line) { lines_.push_back(line); });
  ASSERT_TRUE(spin([&] { return watch_->sleep() == Condition::kClear; }));
  for (int run = 0; run < 3; ++run) {
    watch_->worker_running(true);
    spin_until(nullptr, [] { return false; }, 300ms);
    watch_->worker_running(true);
    watch_->worker_running(false);
  }
  ASSERT_TRUE(spin([&] { return !lines_.empty(); }));
  EXPECT_FALSE(watch_->holding());
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_TRUE(lines_[0].starts_with("Kestrova schedule: ")) << lines_[0];
  EXPECT_TRUE(lines_[0].ends_with("\n")) << lines_[0];
}

}  // namespace
}  // namespace kestrova::testing

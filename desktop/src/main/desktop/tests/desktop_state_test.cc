// The busy watch against a real private session bus with dbusmock stand-ins
// for the session manager, the power-management inhibit (under either of its
// names) and GameMode: each source, a wrong type, a service that leaves and
// one that comes back, and a reading still on its way. The desktop state's
// battery reading on a private bus as the system bus.
#include "main/desktop/busy_watch.h"
#include "main/desktop/desktop_state.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

#include "tests/support/child_processes.h"
#include "tests/support/main_context.h"
#include "tests/support/session_bus.h"

namespace kestrova::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kGameMode = "com.feralinteractive.GameMode";
const std::string kGamePath = "/com/feralinteractive/GameMode";
const std::string kSession = "org.gnome.SessionManager";
const std::string kSessionPath = "/org/gnome/SessionManager";
const std::string kInhibit = "org.freedesktop.PowerManagement.Inhibit";
const std::string kInhibitPath = "/org/freedesktop/PowerManagement/Inhibit";
// The name browsers call; the object and its interface are the same.
const std::string kPowerManagement = "org.freedesktop.PowerManagement";

class BusyWatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bus_ = PrivateSessionBus::start();
    ASSERT_TRUE(bus_);
  }
  void TearDown() override {
    watch_.reset();
    mocks_.clear();
    // The shared connection would end the process when its bus goes away.
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
      g_dbus_connection_set_exit_on_close(bus, FALSE);
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
  }

  // A dbusmock object owning `name`, its interface `interface` (the name
  // when empty); waits until the name is owned.
  TestChild& mock(const std::string& name, const std::string& path,
                  const std::string& interface = "") {
    auto child = TestChild::start({KESTROVA_TEST_PYTHON, "-m", "dbusmock", name, path,
                                   interface.empty() ? name : interface});
    EXPECT_TRUE(child);
    mocks_.push_back(std::make_unique<TestChild>(std::move(*child)));
    EXPECT_EQ(run_program({"gdbus", "wait", "--session", "--timeout", "20", name}).status, 0);
    return *mocks_.back();
  }
  void mock_call(const std::string& name, const std::string& path, const std::string& method,
                 const std::vector<std::string>& args) {
    std::vector<std::string> argv = {"gdbus", "call", "--session", "--dest", name, "--object-path",
                                     path, "--method", method};
    argv.insert(argv.end(), args.begin(), args.end());
    ProgramRun run = run_program(argv);
    ASSERT_EQ(run.status, 0) << run.err;
  }
  void set(const std::string& name, const std::string& path, const std::string& property,
           const std::string& value) {
    mock_call(name, path, "org.freedesktop.DBus.Properties.Set", {name, property, value});
  }
  // A power-management inhibit owning only `name`, answering HasInhibit with `has`.
  void mock_inhibit(const std::string& name, const char* has) {
    mock(name, kInhibitPath, kInhibit);
    mock_call(name, kInhibitPath, "org.freedesktop.DBus.Mock.AddMethod",
              {"", "HasInhibit", "", "b", std::string("ret = ") + has});
  }
  void emit_has_inhibit(const std::string& name, const char* has) {
    mock_call(name, kInhibitPath, "org.freedesktop.DBus.Mock.EmitSignal",
              {kInhibit, "HasInhibitChanged", "b", std::string("[<") + has + ">]"});
  }

  // A property the mock object did not have, added with its first value.
  void add_property(const std::string& name, const std::string& path, const std::string& property,
                    const std::string& value) {
    mock_call(name, path, "org.freedesktop.DBus.Mock.AddProperty", {name, property, value});
  }
  // Sets the property to each value in turn; after each the watch must read its condition.
  void expect_readings(const std::string& name, const std::string& path, const std::string& property,
                       const std::vector<std::pair<std::string, Condition>>& steps) {
    for (const auto& [value, condition] : steps) {
      set(name, path, property, value);
      EXPECT_TRUE(reads(condition)) << property << " = " << value;
    }
  }

  // Runs the main context until the watch reads `expected`.
  bool reads(Condition expected, std::chrono::milliseconds timeout = 10s) {
    return spin_until(nullptr, [&] { return watch_->busy() == expected; }, timeout);
  }

  std::unique_ptr<PrivateSessionBus> bus_;
  std::vector<std::unique_ptr<TestChild>> mocks_;
  std::unique_ptr<BusyWatch> watch_;
};

TEST_F(BusyWatchTest, GameModeClientsWrongTypesAndAServiceThatLeavesAndComesBack) {
  watch_ = std::make_unique<BusyWatch>();
  EXPECT_TRUE(reads(Condition::kUnknown));
  mock(kGameMode, kGamePath);
  add_property(kGameMode, kGamePath, "ClientCount", "<int32 1>");
  expect_readings(kGameMode, kGamePath, "ClientCount",
                  {{"<int32 2>", Condition::kHolds},
                   {"<int32 0>", Condition::kClear},
                   {"<'1'>", Condition::kUnknown},
                   {"<int32 1>", Condition::kHolds}});
  mocks_.clear();  // the service leaves
  EXPECT_TRUE(reads(Condition::kUnknown));
  // A new owner is followed.
  mock(kGameMode, kGamePath);
  add_property(kGameMode, kGamePath, "ClientCount", "<int32 3>");
  expect_readings(kGameMode, kGamePath, "ClientCount", {{"<int32 3>", Condition::kHolds}});
}

TEST_F(BusyWatchTest, SessionManagerByPropertyOrByAskingAndThePowerInhibit) {
  // A session manager with no InhibitedActions property is asked.
  mock(kSession, kSessionPath);
  mock_call(kSession, kSessionPath, "org.freedesktop.DBus.Mock.AddMethod",
            {"", "IsInhibited", "u", "b", "ret = args[0] == 8"});
  watch_ = std::make_unique<BusyWatch>();
  EXPECT_TRUE(reads(Condition::kHolds));
  // Given the property, it is the answer, followed through its announcements.
  add_property(kSession, kSessionPath, "InhibitedActions", "<uint32 4>");
  expect_readings(kSession, kSessionPath, "InhibitedActions",
                  {{"<uint32 4>", Condition::kClear},
                   {"<uint32 9>", Condition::kHolds},
                   {"<uint32 0>", Condition::kClear}});

  // The power-management inhibit: asked once, then told by its signal.
  mock(kInhibit, kInhibitPath);
  mock_call(kInhibit, kInhibitPath, "org.freedesktop.DBus.Mock.AddMethod",
            {"", "HasInhibit", "", "b", "ret = True"});
  watch_ = std::make_unique<BusyWatch>();
  EXPECT_TRUE(reads(Condition::kHolds));
  mock_call(kInhibit, kInhibitPath, "org.freedesktop.DBus.Mock.EmitSignal",
            {kInhibit, "HasInhibitChanged", "b", "[<false>]"});
  EXPECT_TRUE(reads(Condition::kClear));
  mock_call(kInhibit, kInhibitPath, "org.freedesktop.DBus.Mock.EmitSignal",
            {kInhibit, "HasInhibitChanged", "s", "[<'yes'>]"});
  // A wrong type leaves the inhibit unknown; the session manager still says clear.
  EXPECT_TRUE(reads(Condition::kClear));
  expect_readings(kSession, kSessionPath, "InhibitedActions", {{"<uint32 8>", Condition::kHolds}});
}

// Either name alone is the inhibit; with both, either one inhibiting holds.
TEST_F(BusyWatchTest, ThePowerManagementInhibitUnderEitherName) {
  struct Told {
    const std::string& name;
    const char* has;
    Condition reading;  // after the signal
  };
  auto tell = [&](const std::vector<Told>& steps) {
    for (const Told& step : steps) {
      emit_has_inhibit(step.name, step.has);
      EXPECT_TRUE(reads(step.reading)) << step.name << " " << step.has;
    }
  };
  for (const std::string& name : {kPowerManagement, kInhibit}) {
    SCOPED_TRACE(name);
    mock_inhibit(name, "True");
    watch_ = std::make_unique<BusyWatch>();
    EXPECT_TRUE(reads(Condition::kHolds));
    tell({{name, "false", Condition::kClear}, {name, "true", Condition::kHolds}});
    mocks_.clear();  // the service leaves
    EXPECT_TRUE(reads(Condition::kUnknown));
  }
  mock_inhibit(kPowerManagement, "False");
  mock_inhibit(kInhibit, "False");
  watch_ = std::make_unique<BusyWatch>();
  EXPECT_TRUE(reads(Condition::kClear));
  tell({{kPowerManagement, "true", Condition::kHolds},
        {kInhibit, "true", Condition::kHolds},
        {kPowerManagement, "false", Condition::kHolds},
        {kInhibit, "false", Condition::kClear}});
}

// Until the bus has answered, the reading is pending, never unknown: a
// service that is slow to answer its first question is still being asked.
TEST_F(BusyWatchTest, PendingWhileTheBusIsStillAnsweringThenWhatItSaid) {
  watch_ = std::make_unique<BusyWatch>();
  EXPECT_EQ(watch_->busy(), Condition::kPending);
  EXPECT_TRUE(reads(Condition::kUnknown));  // no service at all

  mock(kSession, kSessionPath);
  mock_call(kSession, kSessionPath, "org.freedesktop.DBus.Mock.AddMethod",
            {"", "IsInhibited", "u", "b", "import time; time.sleep(1); ret = True"});
  watch_ = std::make_unique<BusyWatch>();
  std::vector<Condition> seen;
  ASSERT_TRUE(spin_until(nullptr, [&] {
    if (seen.empty() || seen.back() != watch_->busy()) seen.push_back(watch_->busy());
    return seen.back() == Condition::kHolds;
  }, 10s));
  EXPECT_EQ(seen, (std::vector<Condition>{Condition::kPending, Condition::kHolds}));
}

TEST(DesktopStateTest, BatteryIsPendingUntilTheSystemBusAnswersThenUnknownWithoutUPower) {
  auto bus = PrivateSessionBus::start();
  ASSERT_TRUE(bus);
  ScopedEnv system_bus;
  system_bus.set("DBUS_SYSTEM_BUS_ADDRESS", bus->address());
  DesktopState state(nullptr);
  EXPECT_EQ(state.conditions().battery, Condition::kPending);
  EXPECT_TRUE(spin_until(nullptr, [&] { return state.conditions().battery == Condition::kUnknown; },
                         10s));
  // Without an X11 display, full screen cannot be told from the start.
  EXPECT_EQ(state.conditions().full_screen, Condition::kUnknown);
}

}  // namespace
}  // namespace kestrova::testing

// The real notifier on a private session bus with a stand-in notification
// service, and the window's active state from real X focus under Xvfb.
#include "main/ui/window_notifier.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "platform/json.h"
#include "tests/support/child_processes.h"
#include "tests/support/session_bus.h"
#include "tests/support/temp_env.h"

// Last: the X headers define short macros that clash with the ones above.
#include <gdk/gdkx.h>
#undef None
#undef Status
#undef Bool

namespace kestrova::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// One private bus for the whole test program, up before GIO first connects,
// and the one notifier a process may have, on a window of its own.
class NotifierEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // The accessibility services the bus would start for GTK outlive the
    // test and hold its output open.
    env_.set("NO_AT_BRIDGE", "1");
    bus_ = PrivateSessionBus::start();
  }
  void TearDown() override {
    notifier_.reset();
    if (window_) gtk_widget_destroy(window_);
    // The shared connection would end the process when its bus goes away.
    if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
      g_dbus_connection_set_exit_on_close(bus, FALSE);
      g_object_unref(bus);
    }
    bus_.reset();
  }
  // Made on first use, so a test may first choose another bus.
  WindowNotifier* notifier() {
    if (!notifier_ && bus_ && gtk_init_check(nullptr, nullptr)) {
      window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
      notifier_ = std::make_unique<WindowNotifier>(GTK_WINDOW(window_));
    }
    return notifier_.get();
  }
  GtkWidget* window() const { return window_; }

 private:
  ScopedEnv env_;
  std::unique_ptr<PrivateSessionBus> bus_;
  GtkWidget* window_ = nullptr;
  std::unique_ptr<WindowNotifier> notifier_;
};
NotifierEnvironment* const environment = static_cast<NotifierEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new NotifierEnvironment));

void run_loop_for(std::chrono::milliseconds span) {
  auto end = Clock::now() + span;
  while (Clock::now() < end) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(10ms);
  }
}

class NotifierTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!environment->notifier()) GTEST_SKIP() << "no display or no dbus-daemon for a session bus";
    log_ = dir_.path() / "notices.log";
    std::ofstream(log_).flush();
  }

  WindowNotifier& notifier() { return *environment->notifier(); }

  void serve(std::vector<std::string> extra = {}) {
    std::vector<std::string> argv = {KESTROVA_TEST_PYTHON, KESTROVA_NOTIFICATION_SERVICE, "--log",
                                     log_.string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    service_ = TestChild::start(argv);
    ASSERT_TRUE(service_.has_value());
    ASSERT_EQ(service_->read_line(20s), std::optional<std::string>("ready"));
  }

  // The Notify calls the service has logged, once `count` arrived (the loop
  // runs meanwhile) or the time is up.
  std::vector<Json> notices(std::size_t count, std::chrono::milliseconds timeout = 5s) {
    std::vector<Json> seen;
    auto end = Clock::now() + timeout;
    do {
      run_loop_for(20ms);
      seen.clear();
      std::ifstream in(log_);
      for (std::string line; std::getline(in, line);) {
        if (auto value = parse_json_strict(line)) seen.push_back(*value);
      }
    } while (seen.size() < count && Clock::now() < end);
    return seen;
  }

  TempDirectory dir_;
  std::filesystem::path log_;
  std::optional<TestChild> service_;
};

TEST_F(NotifierTest, NoticesCarryTitleBodyAndIcon) {
  serve();
  notifier().notify(MiningEnd::kCrashed);
  notifier().notify(MiningEnd::kStopNotConfirmed);
  auto seen = notices(2);
  ASSERT_EQ(seen.size(), 2u);
  const MiningEnd ends[] = {MiningEnd::kCrashed, MiningEnd::kStopNotConfirmed};
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen[i]["summary"], "Kestrova");
    EXPECT_EQ(seen[i]["body"], notice_body(ends[i]));
    EXPECT_EQ(seen[i]["hints"]["image-path"], "com.kestrova.Kestrova") << seen[i].dump();
    EXPECT_EQ(seen[i]["hints"]["desktop-entry"], "com.kestrova.Kestrova") << seen[i].dump();
  }
  EXPECT_NE(notice_body(MiningEnd::kCrashed), notice_body(MiningEnd::kStopNotConfirmed));
  EXPECT_EQ(notice_body(MiningEnd::kCrashed).find('\n'), std::string::npos);
}

// Neither a missing service nor one that never answers holds up the caller
// (the bus's own reply time-out is 25 seconds); a missing one is not even
// mentioned on the console.
TEST_F(NotifierTest, MissingOrHungServiceDoesNotHoldTheLoop) {
  ::testing::internal::CaptureStderr();
  auto before = Clock::now();
  notifier().notify(MiningEnd::kCrashed);
  EXPECT_LT(Clock::now() - before, 2s);
  run_loop_for(1s);  // the bus answers that there is no service
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  serve({"--never-answer"});
  before = Clock::now();
  notifier().notify(MiningEnd::kCrashed);
  notifier().notify(MiningEnd::kStopNotConfirmed);
  EXPECT_LT(Clock::now() - before, 2s);
  EXPECT_EQ(notices(2, 5s).size(), 2u);  // the loop ran on while they hang
}

// Without a bus there is nothing to register with and nothing to send to.
TEST(NotifierWithoutBus, IsIgnored) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, no bus connection yet
  TempDirectory dir;
  std::string missing = "unix:path=" + (dir.path() / "no-bus").string();
  EXPECT_EXIT(
      {
        g_log_set_always_fatal(GLogLevelFlags(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL));
        g_setenv("DBUS_SESSION_BUS_ADDRESS", missing.c_str(), TRUE);
        if (!gtk_init_check(nullptr, nullptr)) std::exit(0);
        GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        WindowNotifier notifier(GTK_WINDOW(window));
        notifier.notify(MiningEnd::kCrashed);
        run_loop_for(200ms);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

unsigned long xid_of(GtkWidget* window) {
  return gdk_x11_window_get_xid(gtk_widget_get_window(window));
}

bool focus(GtkWidget* window) {
  return run_program({"xdotool", "windowfocus", "--sync", std::to_string(xid_of(window))}).status ==
         0;
}

bool active_within(WindowNotifier& notifier, bool want) {
  auto end = Clock::now() + 5s;
  while (notifier.window_active() != want && Clock::now() < end) run_loop_for(20ms);
  return notifier.window_active() == want;
}

TEST_F(NotifierTest, ActiveFollowsTheFocus) {
  GtkWidget* window = environment->window();
  GtkWidget* other = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_show_all(window);
  gtk_widget_show_all(other);
  run_loop_for(200ms);
  ASSERT_TRUE(focus(window));
  EXPECT_TRUE(active_within(notifier(), true));
  ASSERT_TRUE(focus(other));
  EXPECT_TRUE(active_within(notifier(), false));
  ASSERT_TRUE(focus(window));
  EXPECT_TRUE(active_within(notifier(), true));
  gtk_widget_destroy(other);
  gtk_widget_hide(window);
}

}  // namespace
}  // namespace kestrova::testing

// The desktop's own pauses end to end: the real program on the dev server,
// on the virtual display, with private session and system buses on which
// stand-ins play UPower and the login manager (dbusmock's templates), the
// session manager and GameMode (plain dbusmock objects given their one
// property), a real window manager with a real full-screen window of
// another program, and the stand-in management library reporting the
// temperatures the test writes.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "dev_server.h"
#include "tests/support/child_processes.h"
#include "tests/support/e2e_program.h"
#include "tests/support/eventually.h"
#include "tests/support/files.h"
#include "tests/support/session_bus.h"
#include "tests/support/stand_in_cards.h"
#include "tests/support/temp_env.h"
#include "tests/support/x_windows.h"

namespace kestrova::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::filesystem::path kShots = KESTROVA_BUILD_DIR "/e2e-screenshots";
const std::string kTitle = "Kestrova v0.4.0";
const std::string kPython = KESTROVA_TEST_PYTHON;
const std::string kBattery = "Paused: running on battery. Resumes when the PC is plugged in.";
const std::string kBusy = "Paused while a game or video is playing.";
const std::string kFullScreen = "Paused while a full-screen program is in front.";
const std::string kWoken = "Paused: the PC has just woken up. Mining resumes in a moment.";
std::string too_hot(int celsius) {
  return "Paused: the graphics card is too hot (" + std::to_string(celsius) +
         " \u00B0C). Resumes when it has cooled down.";
}

ProgramRun gdbus(const std::string& bus, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"gdbus"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.insert(argv.begin() + 2, bus);
  return run_program(argv);
}

// Sets a property of a dbusmock object; the mock announces it with
// PropertiesChanged, as the real services do.
void set_property(const std::string& bus, const std::string& name, const std::string& path,
                  const std::string& property, const std::string& value) {
  ProgramRun run = gdbus(bus, {"call", "--dest", name, "--object-path", path, "--method",
                               "org.freedesktop.DBus.Properties.Set", name, property, value});
  ASSERT_EQ(run.status, 0) << run.err;
}

class DesktopPausesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session_bus_ = PrivateSessionBus::start();
    ASSERT_TRUE(session_bus_) << "no private session bus";
  }

  // UPower, the session manager and GameMode, all clear.
  void start_services() {
    system_bus_ = PrivateSessionBus::start_as_system_bus();
    ASSERT_TRUE(system_bus_) << "no private system bus";
    mocks_.push_back(*TestChild::start({kPython, "-m", "dbusmock", "--template", "upower"}));
    mocks_.push_back(*TestChild::start(
        {kPython, "-m", "dbusmock", "org.gnome.SessionManager", "/org/gnome/SessionManager", "org.gnome.SessionManager"}));
    mocks_.push_back(*TestChild::start({kPython, "-m", "dbusmock", "com.feralinteractive.GameMode",
                                        "/com/feralinteractive/GameMode", "com.feralinteractive.GameMode"}));
    for (auto [bus, name] : {std::pair{"--system", "org.freedesktop.UPower"},
                             {"--session", "org.gnome.SessionManager"},
                             {"--session", "com.feralinteractive.GameMode"}}) {
      ProgramRun run = gdbus(bus, {"wait", "--timeout", "20", name});
      ASSERT_EQ(run.status, 0) << name << ": " << run.err;
    }
    add_property("org.gnome.SessionManager", "/org/gnome/SessionManager", "InhibitedActions", "<uint32 0>");
    add_property("com.feralinteractive.GameMode", "/com/feralinteractive/GameMode", "ClientCount", "<int32 0>");
  }

  void add_property(const std::string& name, const std::string& path, const std::string& property,
                    const std::string& value) {
    ProgramRun run = gdbus("--session", {"call", "--dest", name, "--object-path", path, "--method",
                                         "org.freedesktop.DBus.Mock.AddProperty", name, property, value});
    ASSERT_EQ(run.status, 0) << run.err;
  }

  void start_program(EnvChanges env = {}) {
    server_ = std::make_unique<DevServer>();
    program_ = std::make_unique<E2eProgram>(
        E2eStart{server_->proxy(), data_.path(), Card::kNvidia, {}, std::move(env), data_.path() / "kestrova.log"});
  }

  void TearDown() override {
    if (HasFailure() && program_) {
      std::cerr << "kestrova's standard error:\n" << log_text() << "\n";
      screenshot(kShots, std::string("failed-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    program_.reset();
    server_.reset();
    film_.reset();
    window_manager_.reset();
    mocks_.clear();
  }

  std::string log_text() const { return file_text(data_.path() / "kestrova.log"); }

  // The stand-in management library on the program's library path.
  EnvChanges card_library() {
    EnvChanges env = stand_in_.env();
    env["LD_LIBRARY_PATH"] = card_library_dir().string();
    return env;
  }
  void cards(const std::string& text) { stand_in_.write(text); }
  std::vector<long long> library_calls(const std::string& what) { return stand_in_.calls(what); }
  // Stays paused with this text, no worker, for `time`.
  bool stays_paused_for(const std::string& text, std::chrono::milliseconds time) {
    auto end = Clock::now() + time;
    while (Clock::now() < end) {
      if (!children_with_arg(program_->pid(), "--miner-worker").empty()) return false;
      std::this_thread::sleep_for(200ms);
    }
    return shows(text, 2s);
  }

  json page(const std::function<bool(const json&)>& pred, std::chrono::milliseconds timeout = 30s) {
    auto snap = server_->wait_snapshot(pred, timeout);
    if (!snap) {
      server_->command("do=snapshot");
      snap = server_->wait_snapshot(pred, 2s);
    }
    if (!snap) {
      server_->fetch_events();
      std::string last = "none";
      for (const json& e : server_->events()) {
        if (e["kind"] == "page" && e["report"].value("type", "") == "snapshot") last = e["report"].dump();
      }
      ADD_FAILURE() << "the page never got there; last snapshot: " << last;
      return json();
    }
    return *snap;
  }
  // The page shows mining with this message ("" while the worker runs).
  bool shows(const std::string& message, std::chrono::milliseconds timeout = 15s) {
    return !page([&](const json& s) { return button_is(s, "Stop mining") && s.value("msg", "") == message; },
                 timeout).is_null();
  }
  bool wait_workers(size_t count, std::chrono::milliseconds timeout) {
    return testing::wait_workers(program_->pid(), count, timeout);
  }
  bool mining() { return shows("") && wait_workers(1, 15s); }
  bool paused_with(const std::string& text) { return shows(text) && wait_workers(0, 15s); }

  void start_mining() {
    ASSERT_FALSE(page([](const json& s) { return s.value("path", "") == "/mine" && button_is(s, "Start mining"); },
                      60s).is_null());
    server_->command("do=click&sel=%23mainBtn");
    auto dialog = wait_window(program_->pid(), is_consent_dialog, 30s);
    ASSERT_TRUE(dialog) << "no consent dialog";
    std::this_thread::sleep_for(700ms);
    for (int attempt = 0; attempt < 5 && find_dialog(); ++attempt) {
      click_screen(dialog->x + dialog->width * 3 / 4, dialog->y + dialog->height - 14);
      for (int i = 0; i < 20 && find_dialog(); ++i) std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(mining()) << "mining did not start";
  }
  bool find_dialog() { return wait_window(program_->pid(), is_consent_dialog, 0ms).has_value(); }
  // Clicks a switch on the panel and waits until the shell has saved `saved`.
  void click_switch(const std::string& key, const std::string& saved) {
    server_->command("do=click&sel=" + url_encode("[data-pause-" + key + "]"));
    const auto file = data_.path() / "KestrovaDesk" / "pause-rules.json";
    std::string text;
    for (int i = 0; i < 100 && text != saved; ++i) {
      std::this_thread::sleep_for(100ms);
      text = file_text(file);
    }
    EXPECT_EQ(text, saved) << "after a click on the " << key << " switch";
  }
  // Clears the condition now and checks that mining resumes, but not before
  // 30 s have passed.
  void expect_resume_after_30s(const std::function<void()>& clear) {
    clear();
    const auto cleared = Clock::now();
    ASSERT_TRUE(shows("", 45s)) << "mining never resumed";
    EXPECT_GE(Clock::now() - cleared, 29s) << "resumed before the condition stayed clear";
    EXPECT_TRUE(wait_workers(1, 15s));
  }
  bool keeps_mining_for(std::chrono::milliseconds time) {
    auto end = Clock::now() + time;
    while (Clock::now() < end) {
      if (children_with_arg(program_->pid(), "--miner-worker").size() != 1) return false;
      std::this_thread::sleep_for(200ms);
    }
    return true;
  }

  TempDirectory data_;
  StandInCards stand_in_{data_.path()};
  std::unique_ptr<PrivateSessionBus> session_bus_;
  std::unique_ptr<PrivateSessionBus> system_bus_;
  std::vector<TestChild> mocks_;
  std::optional<TestChild> window_manager_;
  std::optional<TestChild> film_;
  std::unique_ptr<DevServer> server_;
  std::unique_ptr<E2eProgram> program_;
};

const std::string kUPower = "org.freedesktop.UPower";
const std::string kSession = "org.gnome.SessionManager";
const std::string kGameMode = "com.feralinteractive.GameMode";
const std::string kLogin = "org.freedesktop.login1";
const std::string kLoginPath = "/org/freedesktop/login1";
const std::string kLoginManager = "org.freedesktop.login1.Manager";

TEST_F(DesktopPausesTest, BatteryBusyAndFullScreenPauseMiningAndTheSwitchesTurnThemOff) {
  start_services();
  if (HasFatalFailure()) return;
  start_program();
  start_mining();
  if (HasFatalFailure()) return;

  // On battery: paused at once; switched off: mining again at once; on
  // again: paused; plugged in: mining again only after 30 s.
  set_property("--system", kUPower, "/org/freedesktop/UPower", "OnBattery", "<true>");
  ASSERT_TRUE(paused_with(kBattery));
  screenshot(kShots, "5-paused-on-battery");
  click_switch("battery", R"({"battery":false,"busy":true,"heat":true})");
  ASSERT_TRUE(mining()) << "the battery switch did not resume mining";
  click_switch("battery", R"({"battery":true,"busy":true,"heat":true})");
  ASSERT_TRUE(paused_with(kBattery));
  expect_resume_after_30s(
      [] { set_property("--system", kUPower, "/org/freedesktop/UPower", "OnBattery", "<false>"); });

  // A GameMode client with the busy switch off pauses nothing; switched on,
  // it pauses. An idle inhibitor keeps it paused after the client leaves;
  // once that clears too, mining resumes after 30 s.
  click_switch("busy", R"({"battery":true,"busy":false,"heat":true})");
  set_property("--session", kGameMode, "/com/feralinteractive/GameMode", "ClientCount", "<int32 1>");
  EXPECT_TRUE(keeps_mining_for(3s)) << "paused with the switch off";
  click_switch("busy", R"({"battery":true,"busy":true,"heat":true})");
  ASSERT_TRUE(paused_with(kBusy));
  set_property("--session", kSession, "/org/gnome/SessionManager", "InhibitedActions", "<uint32 12>");
  set_property("--session", kGameMode, "/com/feralinteractive/GameMode", "ClientCount", "<int32 0>");
  std::this_thread::sleep_for(2s);
  EXPECT_TRUE(wait_workers(0, 0ms)) << "the inhibitor alone did not keep mining paused";
  expect_resume_after_30s([] {
    set_property("--session", kSession, "/org/gnome/SessionManager", "InhibitedActions", "<uint32 4>");
  });

  // A window manager now names the active window: Kestrova's own window in
  // full screen changes nothing, another program's pauses mining.
  window_manager_ = TestChild::start({"openbox", "--sm-disable"});
  ASSERT_TRUE(window_manager_);
  for (int i = 0; i < 100 && run_program({"wmctrl", "-m"}).status != 0; ++i) std::this_thread::sleep_for(100ms);
  auto own = wait_window(program_->pid(), [](const XWindow& w) { return w.title == kTitle; }, 5s);
  ASSERT_TRUE(own);
  const std::string own_id = std::to_string(own->id);
  EXPECT_EQ(run_program({"wmctrl", "-i", "-r", own_id, "-b", "add,fullscreen"}).status, 0);
  EXPECT_EQ(run_program({"wmctrl", "-i", "-a", own_id}).status, 0);
  EXPECT_TRUE(keeps_mining_for(4s)) << "Kestrova's own full-screen window paused mining";

  film_ = TestChild::start({kPython, "-c",
                            "import gi; gi.require_version('Gtk', '3.0'); from gi.repository import Gtk\n"
                            "w = Gtk.Window(title='Film'); w.connect('destroy', Gtk.main_quit)\n"
                            "w.show_all(); w.fullscreen(); Gtk.main()"});
  ASSERT_TRUE(film_);
  for (int i = 0; i < 100 && run_program({"wmctrl", "-a", "Film"}).status != 0; ++i) {
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(paused_with(kFullScreen));
  click_switch("busy", R"({"battery":true,"busy":false,"heat":true})");
  EXPECT_TRUE(mining()) << "the busy switch did not resume mining";
  EXPECT_EQ(log_text().find("Kestrova schedule"), std::string::npos) << log_text();
}

// The card at its limit (its slowdown threshold of 90 less 5) pauses mining;
// 9 below it stays paused; 10 below it resumes, 30 s later; the switch
// turns the pause off. The library is read only while mining, at most once
// every 5 s.
TEST_F(DesktopPausesTest, AHotCardPausesMiningUntilItHasCooledTenBelowForThirtySeconds) {
  cards("60 90\n");
  EnvChanges env = card_library();
  env["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=" + (data_.path() / "no-bus").string();
  start_program(env);
  ASSERT_FALSE(page([](const json& s) { return button_is(s, "Start mining"); }, 60s).is_null());
  std::this_thread::sleep_for(2s);
  EXPECT_TRUE(library_calls("init").empty()) << "the library was started before mining";
  start_mining();
  if (HasFatalFailure()) return;

  cards("85 90\n");
  ASSERT_TRUE(paused_with(too_hot(85)));
  screenshot(kShots, "7-paused-too-hot");
  cards("76 90\n");
  EXPECT_TRUE(stays_paused_for(too_hot(85), 12s)) << "resumed 9 below the limit";
  expect_resume_after_30s([&] { cards("75 90\n"); });

  // Switched off, a hot card pauses nothing.
  cards("95 90\n");
  ASSERT_TRUE(paused_with(too_hot(95)));
  click_switch("heat", R"({"battery":true,"busy":true,"heat":false})");
  ASSERT_TRUE(mining()) << "the heat switch did not resume mining";
  EXPECT_TRUE(keeps_mining_for(7s)) << "paused with the switch off";
  server_->command("do=focus&sel=.kv-when%20summary");
  server_->command("do=click&sel=.kv-when%20summary");
  std::this_thread::sleep_for(1s);
  screenshot(kShots, "8-panel-heat-switch-off");

  // Stopped: the library is let go and read no more.
  server_->command("do=click&sel=%23mainBtn");
  ASSERT_FALSE(page([](const json& s) { return button_is(s, "Start mining"); }).is_null());
  ASSERT_TRUE(eventually([&] { return library_calls("shutdown").size() == library_calls("init").size(); }, 10s));
  const size_t reads = library_calls("count").size();
  std::this_thread::sleep_for(7s);
  EXPECT_EQ(library_calls("count").size(), reads) << "read while not mining";
  const std::vector<long long> counts = library_calls("count");
  ASSERT_GE(counts.size(), 10u);
  for (size_t i = 1; i < counts.size(); ++i) EXPECT_GE(counts[i] - counts[i - 1], 4900) << "read " << i;
  EXPECT_EQ(log_text().find("Kestrova schedule"), std::string::npos) << log_text();
}

// The login manager's stand-in on the private system bus: a delay inhibitor
// is held while the worker runs; PrepareForSleep(true) stops the worker and
// only then is the inhibitor's descriptor closed; PrepareForSleep(false)
// resumes mining 30 s later, with the inhibitor taken again.
TEST_F(DesktopPausesTest, BeforeSleepTheWorkerStopsThenTheInhibitorGoesAndMiningResumesAfterWaking) {
  system_bus_ = PrivateSessionBus::start_as_system_bus();
  ASSERT_TRUE(system_bus_) << "no private system bus";
  mocks_.push_back(*TestChild::start({kPython, "-m", "dbusmock", "--template", "logind"}));
  ProgramRun wait = gdbus("--system", {"wait", "--timeout", "20", kLogin});
  ASSERT_EQ(wait.status, 0) << wait.err;
  auto ours = [] {
    ProgramRun run = gdbus("--system", {"call", "--dest", kLogin, "--object-path", kLoginPath, "--method",
                                        kLoginManager + ".ListInhibitors"});
    return run.out.find("('sleep', 'Kestrova', 'Stopping the miner before sleep', 'delay'") != std::string::npos;
  };
  auto prepare_for_sleep = [](bool starting) {
    ProgramRun run = gdbus("--system", {"call", "--dest", kLogin, "--object-path", kLoginPath, "--method",
                                        "org.freedesktop.DBus.Mock.EmitSignal", kLoginManager, "PrepareForSleep",
                                        "b", starting ? "[<true>]" : "[<false>]"});
    ASSERT_EQ(run.status, 0) << run.err;
  };
  start_program();
  start_mining();
  if (HasFatalFailure()) return;
  ASSERT_TRUE(eventually(ours, 10s)) << "no inhibitor while mining";

  prepare_for_sleep(true);
  // The test lets the "sleep" go on once the inhibitor is gone; by then the
  // worker must be.
  ASSERT_TRUE(eventually([&] { return !ours(); }, 15s)) << "the inhibitor was kept";
  EXPECT_TRUE(wait_workers(0, 0ms)) << "the inhibitor went before the worker";
  EXPECT_TRUE(shows(kWoken));
  prepare_for_sleep(true);  // said twice: nothing more happens
  EXPECT_TRUE(stays_paused_for(kWoken, 3s));

  expect_resume_after_30s([&] { prepare_for_sleep(false); });
  EXPECT_TRUE(eventually(ours, 10s)) << "the inhibitor was not taken again";
  EXPECT_EQ(log_text().find("Kestrova schedule"), std::string::npos) << log_text();
  EXPECT_TRUE(page([](const json& s) { return button_is(s, "Stop mining"); }, 2s).is_object());
}

TEST_F(DesktopPausesTest, WithoutServicesMiningRunsAndThePanelSaysWhatCannotBeTold) {
  // No system bus at all, an empty session bus, no window manager, a
  // management library without its entry points (the end-to-end default);
  // and a pause-rules file that is not JSON.
  std::filesystem::create_directories(data_.path() / "KestrovaDesk");
  std::ofstream(data_.path() / "KestrovaDesk" / "pause-rules.json") << "{\"battery\":false,";
  start_program({{"DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (data_.path() / "no-bus").string()}});
  start_mining();
  if (HasFatalFailure()) return;
  // Opening the panel asks what this desktop can tell: by now every watcher
  // has its answer (an early question may have found one still starting).
  server_->command("do=focus&sel=.kv-when%20summary");
  server_->command("do=click&sel=.kv-when%20summary");
  json panel = page([](const json& s) {
    return s["panel"].is_object() && s["panel"]["pauses"].is_object() && s["panel"]["pauses"]["busyHint"] != "" &&
           s["panel"]["pauses"]["batteryHint"] != "" && s["panel"]["pauses"]["heatHint"] != "";
  });
  ASSERT_FALSE(panel.is_null());
  EXPECT_EQ(panel["panel"]["pauses"], json({{"battery", true},
                                            {"busy", true},
                                            {"heat", true},
                                            {"batteryHint", "This desktop can\u2019t tell when the PC runs on battery."},
                                            {"busyHint", "This desktop can\u2019t tell when a game, video or "
                                                         "full-screen program is in front."},
                                            {"heatHint", "This PC can\u2019t report the graphics card\u2019s temperature."}}));
  std::this_thread::sleep_for(1s);
  screenshot(kShots, "6-panel-cannot-tell");
  EXPECT_TRUE(keeps_mining_for(2s));

  const std::string log = log_text();
  const std::string line = "Kestrova schedule: Cannot read pause-rules.json: ";
  ASSERT_NE(log.find(line), std::string::npos) << log;
  EXPECT_EQ(log.find(line, log.find(line) + 1), std::string::npos) << "reported twice: " << log;

  // The next save replaces the unreadable file.
  click_switch("battery", R"({"battery":false,"busy":true,"heat":true})");
  EXPECT_TRUE(keeps_mining_for(2s));
}

}  // namespace
}  // namespace kestrova::testing

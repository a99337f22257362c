// The real pieces behind the seams that need no window: the event loop, the
// URL launcher, the private web view directory and the consent texts.
#include <gtest/gtest.h>
#include <glib.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include "main/shell/consent_text.h"
#include "main/ui/launcher_opener.h"
#include "main/ui/event_loop.h"
#include "platform/private_dir.h"
#include "tests/support/child_processes.h"
#include "tests/support/main_context.h"
#include "tests/support/temp_env.h"

namespace kestrova {
namespace {

using testing::children_with_arg;
using testing::ScopedEnv;
using testing::TempDirectory;

BridgeRequest request(std::uint64_t id) {
  return BridgeRequest{Message{id, std::string(32, 'a'), "getServer", Json::array()}, "/mine"};
}

TEST(ShellLoop, EventsFromOtherThreadsArriveInOrderAndTicksKeepTheirPace) {
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  {
    ShellLoop loop(context);
    std::vector<std::uint64_t> seen;
    int ticks = 0;
    gint64 started = g_get_monotonic_time();
    gint64 first_tick = 0;
    std::thread poster([proxy = loop.proxy()] {
      for (std::uint64_t id = 1; id <= 200; ++id) ASSERT_TRUE(proxy.post(request(id)));
    });
    loop.run(
        [&](ShellEvent& event) { seen.push_back(std::get<BridgeRequest>(event).message.id); },
        [&] {
          if (++ticks == 1) first_tick = g_get_monotonic_time();
          if (ticks == 2) loop.quit();
        });
    poster.join();
    ASSERT_EQ(seen.size(), 200u);
    for (std::uint64_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], i + 1);
    EXPECT_GE(first_tick - started, G_USEC_PER_SEC);
    // Once the loop has ended, posting fails and the poster drops the event.
    EXPECT_FALSE(loop.proxy().post(request(999)));
  }
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
}

TEST(ShellLoop, QuitFromAHandlerDropsWhatIsQueued) {
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  {
    ShellLoop loop(context);
    auto proxy = loop.proxy();
    ASSERT_TRUE(proxy.post(request(1)));
    ASSERT_TRUE(proxy.post(request(2)));
    int handled = 0;
    loop.run([&](ShellEvent&) { ++handled; loop.quit(); }, [] {});
    EXPECT_EQ(handled, 1);
    EXPECT_FALSE(proxy.post(request(3)));
  }
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
}

TEST(BackgroundWork, RunsBesideTheCallerWhileWaitKeepsTheContextDispatching) {
  using namespace std::chrono_literals;
  GMainContext* context = g_main_context_new();
  std::atomic<bool> released{false};
  std::atomic<bool> gave_up{false};
  std::atomic<bool> finished{false};
  {
    BackgroundWork work(context, [&] {
      // Only a source dispatched by wait() lets the work end in time.
      auto end = std::chrono::steady_clock::now() + 10s;
      while (!released.load() && !(gave_up = std::chrono::steady_clock::now() > end)) {
        std::this_thread::sleep_for(1ms);
      }
      finished = true;
    });
    EXPECT_FALSE(finished.load()) << "the constructor waited for the work";
    GSource* source = g_idle_source_new();
    g_source_set_callback(
        source, +[](gpointer flag) {
          static_cast<std::atomic<bool>*>(flag)->store(true);
          return G_SOURCE_REMOVE;
        },
        &released, nullptr);
    g_source_attach(source, context);
    g_source_unref(source);
    work.wait();
    EXPECT_TRUE(finished.load());
    EXPECT_FALSE(gave_up.load());
  }
  // Dropped without wait(), it still waits for its work.
  std::atomic<bool> late{false};
  {
    BackgroundWork work(context, [&] {
      std::this_thread::sleep_for(50ms);
      late = true;
    });
  }
  EXPECT_TRUE(late.load());
  g_main_context_unref(context);
}

// A launcher is a child process watched from the main context: open()
// returns at once, the answer comes from the loop when the launcher ends.
class LauncherOpenerTest : public ::testing::Test {
 protected:
  LauncherOpenerTest() : context_(g_main_context_new()) {
    g_main_context_push_thread_default(context_);
    write_tool("record-open", "printf '%s|%s\\n' \"$#\" \"$1\" >> \"$(dirname \"$0\")/log\"\n");
    write_tool("fail-open", "exit 3\n");
    // Runs in the foreground until the test lets it go, as a launcher that
    // falls back to a terminal program does.
    write_tool("held-open", "while [ ! -e \"$(dirname \"$0\")/release\" ]; do sleep 0.05; done\n");
    const char* path = std::getenv("PATH");
    env_.set("PATH", dir_.path().string() + ":" + (path ? path : ""));
  }
  ~LauncherOpenerTest() override {
    std::ofstream(dir_.path() / "release").put('x');
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  void write_tool(const std::string& name, const std::string& body) {
    std::ofstream(dir_.path() / name) << "#!/bin/sh\n" << body;
    std::filesystem::permissions(dir_.path() / name, std::filesystem::perms::owner_all);
  }

  // Iterates the context until `done` holds; false after 10 s.
  bool spin_until(const std::function<bool()>& done) { return testing::spin_until(context_, done); }

  GMainContext* context_;
  TempDirectory dir_;
  ScopedEnv env_;
};

TEST_F(LauncherOpenerTest, OneArgumentNoShellAndTheLaunchersStatus) {
  const std::string tricky = "https://x.example/a b;$(touch pwned)'\"";
  struct Case {
    const char* program;
    bool launched;
  };
  const Case cases[] = {{"record-open", true}, {"fail-open", false}, {"no-such-launcher-here", false}};
  for (const Case& c : cases) {
    std::optional<bool> answer;
    LauncherOpener opener(c.program);
    opener.open(tricky, [&](bool launched) { answer = launched; });
    EXPECT_FALSE(answer.has_value()) << c.program << ": answered from inside open()";
    ASSERT_TRUE(spin_until([&] { return answer.has_value(); })) << c.program;
    EXPECT_EQ(*answer, c.launched) << c.program;
  }
  std::ifstream log(dir_.path() / "log");
  std::string line;
  std::getline(log, line);
  EXPECT_EQ(line, "1|" + tricky);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::current_path() / "pwned"));
}

TEST_F(LauncherOpenerTest, ALauncherThatKeepsRunningBlocksNothing) {
  std::optional<bool> held;
  LauncherOpener opener("held-open");
  opener.open("first", [&](bool launched) { held = launched; });
  std::vector<pid_t> running;
  ASSERT_TRUE(spin_until([&] { return !(running = children_with_arg(::getpid(), "first")).empty(); }));
  // Other launchers come and go meanwhile.
  std::optional<bool> quick;
  LauncherOpener quick_opener("record-open");
  quick_opener.open("second", [&](bool launched) { quick = launched; });
  ASSERT_TRUE(spin_until([&] { return quick.has_value(); }));
  EXPECT_TRUE(*quick);
  EXPECT_FALSE(held.has_value());

  std::ofstream(dir_.path() / "release").put('x');
  ASSERT_TRUE(spin_until([&] { return held.has_value(); }));
  EXPECT_TRUE(*held);
  EXPECT_NE(::kill(running[0], 0), 0) << "the launcher was not reaped";
}

TEST_F(LauncherOpenerTest, ADroppedOpenerStillReapsButNoLongerAnswers) {
  bool answered = false;
  {
    LauncherOpener opener("held-open");
    opener.open("third", [&](bool) { answered = true; });
  }
  std::vector<pid_t> running;
  ASSERT_TRUE(spin_until([&] { return !(running = children_with_arg(::getpid(), "third")).empty(); }));
  std::ofstream(dir_.path() / "release").put('x');
  ASSERT_TRUE(spin_until([&] { return ::kill(running[0], 0) != 0; })) << "the launcher was not reaped";
  for (int i = 0; i < 20; ++i) g_main_context_iteration(context_, FALSE);
  EXPECT_FALSE(answered);
}

TEST(WebViewDirectory, CreatedAndKeptPrivate) {
  TempDirectory dir;
  auto webview = dir.path() / "KestrovaDesk" / "webview";
  mode_t old_mask = ::umask(0);
  ASSERT_TRUE(ensure_private_dir(webview).ok());
  struct stat info {};
  ASSERT_EQ(::stat(webview.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  ASSERT_EQ(::chmod(webview.c_str(), 0755), 0);
  ASSERT_TRUE(ensure_private_dir(webview).ok());
  ASSERT_EQ(::stat(webview.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  ::umask(old_mask);
  std::ofstream(dir.path() / "file") << "x";
  EXPECT_FALSE(ensure_private_dir(dir.path() / "file").ok());
}

TEST(ConsentText, ExactLines) {
  EXPECT_EQ(consent_secondary_text("alice_1"),
            "Kestrova will mine Pearl with your graphics card for the Roblox account \"alice_1\".\n"
            "\n"
            "\xE2\x80\xA2 It uses your graphics card and electricity, so your PC may run warmer and louder.\n"
            "\xE2\x80\xA2 The first time, it downloads PeakMiner 2.21.0, a third-party miner, and checks it "
            "against a pinned fingerprint.\n"
            "\xE2\x80\xA2 Mining work goes to the Kestrova pool. You earn Robux for it after the pool pays out.\n"
            "\xE2\x80\xA2 Mining stops when you press Stop mining or close Kestrova. Your security settings "
            "are not changed.");
}

}  // namespace
}  // namespace kestrova

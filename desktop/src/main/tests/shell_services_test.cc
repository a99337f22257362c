// The real pieces behind the seams that need no window: the event loop, the
// URL launcher, the private web view directory and the consent texts.
#include <gtest/gtest.h>
#include <glib.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "main/consent_text.h"
#include "main/desktop_services.h"
#include "main/event_loop.h"
#include "main/web_view.h"
#include "tests/support/temp_env.h"

namespace kestrova {
namespace {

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

TEST(LauncherOpener, RunsTheLauncherWithOneArgumentAndReportsItsStatus) {
  TempDirectory dir;
  auto write_tool = [&](const std::string& name, const std::string& body) {
    std::ofstream(dir.path() / name) << "#!/bin/sh\n" << body;
    std::filesystem::permissions(dir.path() / name, std::filesystem::perms::owner_all);
  };
  write_tool("record-open", "printf '%s|%s\\n' \"$#\" \"$1\" >> \"$(dirname \"$0\")/log\"\n");
  write_tool("fail-open", "exit 3\n");
  ScopedEnv env;
  const char* path = std::getenv("PATH");
  env.set("PATH", dir.path().string() + ":" + (path ? path : ""));

  const std::string tricky = "https://x.example/a b;$(touch pwned)'\"";
  EXPECT_TRUE(LauncherOpener("record-open").open(tricky));
  std::ifstream log(dir.path() / "log");
  std::string line;
  std::getline(log, line);
  EXPECT_EQ(line, "1|" + tricky);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::current_path() / "pwned"));
  EXPECT_FALSE(LauncherOpener("fail-open").open("x"));
  EXPECT_FALSE(LauncherOpener("no-such-launcher-here").open("x"));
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

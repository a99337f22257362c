// An upgrade under a running shell: the executable and its modules replaced
// by rename, as a package manager does, while the program runs from an
// installed copy.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include "main/embed/page_bridge/page_bridge_protocol.h"
#include "tests/e2e/shell_harness.h"
#include "tests/support/eventually.h"
#include "tests/support/files.h"

namespace kestrova::e2e {
namespace {

namespace fs = std::filesystem;

const std::string kMainTitle = "Kestrova v0.4.0";

std::string exe_link(pid_t pid) { return fs::read_symlink("/proc/" + std::to_string(pid) + "/exe").string(); }

// The file a process runs, as device and inode (the link's text may be the
// same for two different files).
std::pair<dev_t, ino_t> image_of(pid_t pid) {
  struct stat st {};
  EXPECT_EQ(::stat(("/proc/" + std::to_string(pid) + "/exe").c_str(), &st), 0);
  return {st.st_dev, st.st_ino};
}

// A new file put in place by rename, as the package manager installs one.
void replace_by_rename(const fs::path& with, const fs::path& target) {
  const fs::path next = target.string() + ".dpkg-new";
  fs::copy_file(with, next);
  fs::rename(next, target);
}

long count_lines(const fs::path& log, const std::string& line) {
  std::ifstream in(log);
  long count = 0;
  for (std::string text; std::getline(in, text);) count += (text + "\n") == line;
  return count;
}

TEST(UpgradeE2E, AStartAfterAnUpgradeWorksAndANewerBridgeIsRefusedWithOneLine) {
  static_assert(KESTROVA_NEXT_PAGE_BRIDGE_PROTOCOL != kPageBridgeProtocol);
  TestServer server;
  ConnectProxy proxy;
  proxy.route("primary.kestrova.test", server.port());
  proxy.route("backup.kestrova.test", server.port());
  proxy.hang("releases.kestrova.test");
  Sandbox sandbox;
  // The installed copy: the end-to-end program, its shell module and bridge.
  const fs::path prefix = sandbox.root() / "prefix";
  const fs::path built_lib = testing::e2e_program().parent_path().parent_path() / "lib/kestrova";
  const fs::path exe = prefix / "bin/kestrova";
  const fs::path module = prefix / "lib/kestrova/shell/kestrova-shell.so";
  const fs::path bridge = prefix / "lib/kestrova/web-extensions" / kPageBridgeFile;
  for (const fs::path& dir : {exe.parent_path(), module.parent_path(), bridge.parent_path()}) fs::create_directories(dir);
  fs::copy_file(testing::e2e_program(), exe);
  fs::copy_file(built_lib / "shell/kestrova-shell.so", module);
  fs::copy_file(built_lib / "web-extensions" / kPageBridgeFile, bridge);

  const fs::path log = sandbox.root() / "stderr.log";
  ShellProcess shell(proxy, sandbox, {exe.string()}, std::nullopt, log);
  ASSERT_TRUE(server.wait_loaded());
  auto window = wait_window(shell.pid(), [](const XWindow& w) { return w.title == kMainTitle; });
  ASSERT_TRUE(window);
  auto call = [&](const std::string& method, const std::string& args, int wait_ms) {
    auto result = server.run("return await window.__call(" + json_quote(method) + ", " + args + ", " +
                             std::to_string(wait_ms) + ");", 60s);
    EXPECT_TRUE(result.has_value()) << method;
    return result ? (*result)["value"] : Json();
  };
  ASSERT_EQ(call("setWorker", R"(["alice_1"])", 3000).size(), 1u);

  // The upgrade: a new executable and modules, the bridge of a later protocol.
  const std::pair<dev_t, ino_t> running = image_of(shell.pid());
  replace_by_rename(testing::e2e_program(), exe);
  replace_by_rename(built_lib / "shell/kestrova-shell.so", module);
  replace_by_rename(KESTROVA_NEXT_PAGE_BRIDGE, bridge);
  ASSERT_EQ(exe_link(shell.pid()), exe.string() + " (deleted)");

  // A reload in the page's own process keeps its bridge; Start works, and
  // the worker is the running image, not the file now at its path.
  ASSERT_TRUE(server.run("setTimeout(() => location.reload(), 100); return 1;").has_value());
  ASSERT_TRUE(server.wait_loaded());
  ASSERT_TRUE(server.run(R"(window.__start = window.__call("start", [], 30000); return 1;)").has_value());
  auto dialog = wait_window(shell.pid(), [](const XWindow& w) { return w.title != kMainTitle; }, 15s);
  ASSERT_TRUE(dialog) << "no consent dialog";
  click_at(dialog->id, 0.75, 0.93);
  auto started = server.run("return await window.__start;", 40s);
  ASSERT_TRUE(started.has_value());
  ASSERT_EQ((*started)["value"].size(), 1u) << started->dump();
  EXPECT_EQ((*started)["value"][0][3], "started");
  auto workers = children_with_arg(shell.pid(), "--miner-worker");
  ASSERT_EQ(workers.size(), 1u);
  EXPECT_EQ(image_of(workers[0]), running);
  // Still shown under the program's name, not the image's link ("exe").
  EXPECT_EQ(testing::file_text("/proc/" + std::to_string(workers[0]) + "/comm"), "kestrova\n");
  EXPECT_EQ(count_lines(log, kBridgeMismatchLine), 0);

  // A new web process loads the newer bridge: it serves nothing, and the
  // shell says once that the program wants a restart, also after another
  // reload. Mining goes on.
  auto web = testing::children_running(shell.pid(), "WebKitWebProcess");
  ASSERT_FALSE(web.empty());
  for (pid_t pid : web) ::kill(pid, SIGKILL);
  ASSERT_TRUE(server.wait_loaded(60s));
  EXPECT_TRUE(testing::eventually([&] { return count_lines(log, kBridgeMismatchLine) == 1; }, 20s));
  EXPECT_EQ(call("isRunning", "[]", 1500), Json::array());
  ASSERT_TRUE(server.run("setTimeout(() => location.reload(), 100); return 1;").has_value());
  ASSERT_TRUE(server.wait_loaded());
  EXPECT_EQ(call("getSchedule", "[]", 1500), Json::array());
  EXPECT_EQ(count_lines(log, kBridgeMismatchLine), 1);
  EXPECT_EQ(children_with_arg(shell.pid(), "--miner-worker"), workers);

  // The close still stops mining and ends the program.
  request_close(window->id);
  EXPECT_EQ(shell.wait_exit(30s), ExitStatus::exited(0));
}

}  // namespace
}  // namespace kestrova::e2e

// The shell in a real window with the real WebKit, against the test server.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <fstream>
#include <sstream>

#include <iostream>

#include "miner/miner_install.h"
#include "platform/data_dir.h"
#include "tests/e2e/shell_harness.h"
#include "process/worker_process.h"
#include "release_signer.h"
#include "tests/support/eventually.h"
#include "tests/support/files.h"

namespace kestrova::e2e {
namespace {

const std::string kPrimary = "primary.kestrova.test";
const std::string kBackup = "backup.kestrova.test";
const std::string kMainTitle = "Kestrova v0.4.0";

class ShellE2E : public ::testing::Test {
 protected:
  ShellE2E() {
    proxy_.route(kPrimary, server_.port());
    proxy_.route(kBackup, server_.port());
    proxy_.hang("releases.kestrova.test");
  }

  void launch() {
    shell_ = std::make_unique<ShellProcess>(proxy_, sandbox_);
  }

  // Launches and waits for the first page.
  std::string launch_and_load() {
    launch();
    auto href = server_.wait_loaded();
    EXPECT_TRUE(href.has_value());
    return href.value_or("");
  }

  Json run(const std::string& body) {
    auto result = server_.run(body);
    EXPECT_TRUE(result.has_value()) << body;
    if (!result) return Json();
    EXPECT_EQ((*result)["ok"], true) << body << " -> " << (*result)["value"].dump();
    return (*result)["value"];
  }

  // A bridge call with a fresh nonce; the replies it got ([] when none).
  Json call(const std::string& method, const std::string& args_js = "[]", int wait_ms = 3000) {
    return run("return await window.__call(" + json_quote(method) + ", " + args_js + ", " +
               std::to_string(wait_ms) + ");");
  }

  // Starts behind a proxy on which the primary's probe stalls (it waits out
  // its 6 seconds) and the backup answers. Returns the main window once it is
  // shown and the probe has reached the proxy; nothing without a window.
  std::optional<XWindow> launch_while_the_primary_stalls() {
    stalling_proxy_ = std::make_unique<ConnectProxy>();
    stalling_proxy_->hang(kPrimary);
    stalling_proxy_->route(kBackup, server_.port());
    shell_ = std::make_unique<ShellProcess>(*stalling_proxy_, sandbox_);
    auto window = wait_window(shell_->pid(), [](const XWindow& w) { return w.title == kMainTitle; }, 15s);
    if (!window) return std::nullopt;
    auto end = std::chrono::steady_clock::now() + 15s;
    while (stalling_proxy_->hosts_seen().empty() && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(20ms);
    }
    return window;
  }

  // Presses Start, lets `answer` answer the consent dialog (given its
  // window) and returns the replies of that start.
  Json start_with(const std::function<void(unsigned long)>& answer) {
    run(R"(window.__start = window.__call("start", [], 30000); return 1;)");
    auto dialog = wait_window(shell_->pid(), [](const XWindow& w) { return w.title != kMainTitle; }, 15s);
    EXPECT_TRUE(dialog) << "no consent dialog";
    if (dialog) answer(dialog->id);
    return run("return await window.__start;");
  }

  static void expect_reply(const Json& replies, bool ok, const Json& value) {
    ASSERT_EQ(replies.size(), 1u) << replies.dump();
    EXPECT_EQ(replies[0][2], ok) << replies.dump();
    EXPECT_EQ(replies[0][3], value) << replies.dump();
  }

  Sandbox sandbox_;
  TestServer server_;
  ConnectProxy proxy_;
  std::unique_ptr<ConnectProxy> stalling_proxy_;  // outlives the shell it serves
  std::unique_ptr<ShellProcess> shell_;
};

TEST_F(ShellE2E, BridgeAnswersTheTopPageAndDropsBadTexts) {
  EXPECT_EQ(launch_and_load(), "https://primary.kestrova.test/mine");
  auto main_window = wait_window(shell_->pid(), [](const XWindow& w) { return w.title == kMainTitle; });
  ASSERT_TRUE(main_window) << "no window titled " << kMainTitle;
  EXPECT_EQ(window_class(main_window->id), std::make_pair(std::string("kestrova"), std::string("Kestrova")));
  EXPECT_EQ(window_icon_size(main_window->id), std::make_pair(64L, 64L));

  // Through the page script's own call and window.__kestrovaResolve.
  Json schedule = run("return await window.pywebview.api.getSchedule();");
  EXPECT_EQ(schedule["schedule"]["mode"], "always");
  EXPECT_EQ(run("return await window.pywebview.api.getServer();"), Json::parse(R"({"backup":false})"));
  expect_reply(call("getServer"), true, Json::parse(R"({"backup":false})"));
  expect_reply(call("GetServer"), false, "Desktop action failed. Check the miner or retry.");
  expect_reply(call("quit"), false, "Desktop action failed. Check the miner or retry.");

  // window.ipc cannot be replaced.
  EXPECT_EQ(run(R"(const before = window.ipc; try { window.ipc = {}; } catch (e) {}
      try { window.ipc.postMessage = () => {}; } catch (e) {}
      return window.ipc === before && Object.isFrozen(window.ipc);)"), true);

  // Texts the shell must drop: no reply at all.
  Json dropped = run(R"(
    const nonce = window.__hex();
    const body = (id, n, extra = "") => `{"id":${id},"nonce":"${n}","method":"getServer","args":[${extra}]}`;
    const sized = (id, size) => body(id, nonce, '"' + "a".repeat(size - body(id, nonce, '""').length) + '"');
    const big = sized(11, 4097);
    const fits = sized(12, 4096);
    const posts = [
      [big, nonce, 11],
      [body(3, nonce.slice(1)), nonce.slice(1), 3],
      [body("1.0", nonce), nonce, 1],
      [body(-1, nonce), nonce, -1],
      [body(4, nonce.slice(1) + "g"), nonce.slice(1) + "g", 4],
      // A key of the record given twice.
      [`{"id":5,"id":5,"nonce":"${nonce}","method":"getServer","args":[]}`, nonce, 5],
      // A valid schedule carrying an ignored member nested past the reader's limit.
      [`{"id":6,"nonce":"${nonce}","method":"setSchedule","args":[{"mode":"only","from":60,"to":480,"x":${"[".repeat(70)}${"]".repeat(70)}}]}`, nonce, 6],
    ];
    const lengths = [big.length, fits.length];
    for (const [text] of posts) window.ipc.postMessage(text);
    const control = await window.__raw(fits, nonce, 12, 3000);
    await new Promise(r => setTimeout(r, 300));
    return { lengths, control: control.length, others: posts.map(p => window.__replies(p[1], p[2]).length) };
  )");
  EXPECT_EQ(dropped["lengths"], Json::parse("[4097,4096]"));
  EXPECT_EQ(dropped["control"], 1);
  EXPECT_EQ(dropped["others"], Json::parse("[0,0,0,0,0,0,0]"));

  // Inside the arguments the last of repeated keys wins, and the request is
  // answered.
  Json repeated = run(R"(
    const nonce = window.__hex();
    return await window.__raw(`{"id":21,"nonce":"${nonce}","method":"setSchedule","args":[{"mode":"always","mode":"only","from":60,"from":120,"to":480}]}`, nonce, 21, 3000);
  )");
  ASSERT_EQ(repeated.size(), 1u) << repeated.dump();
  EXPECT_EQ(repeated[0][2], true) << repeated.dump();
  EXPECT_EQ(repeated[0][3]["schedule"], Json::parse(R"({"from":120,"idle_minutes":5,"mode":"only","to":480})"));

  // Website data is private to the user; cookies persist in the text file.
  auto webview = sandbox_.home() / "KestrovaDesk" / "webview";
  struct stat info {};
  ASSERT_EQ(::stat(webview.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  run(R"(document.cookie = "kv_session=abc123; max-age=3600; secure; path=/"; return 1;)");
  auto cookies = webview / "cookies";
  std::string text;
  for (int i = 0; i < 50 && text.find("kv_session") == std::string::npos; ++i) {
    std::this_thread::sleep_for(100ms);
    text = testing::file_text(cookies);
  }
  EXPECT_NE(text.find("kv_session\tabc123"), std::string::npos) << text;
}

TEST_F(ShellE2E, NavigationPolicyAndOpener) {
  launch_and_load();
  // A foreign path on the same origin is refused.
  run(R"(location.href = "/mine/"; return 1;)");
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(run("return location.href;"), "https://primary.kestrova.test/mine");
  run(R"(location.href = "https://backup.kestrova.test/mine"; return 1;)");
  std::this_thread::sleep_for(1000ms);
  EXPECT_EQ(run("return location.href;"), "https://primary.kestrova.test/mine");

  // A Roblox profile link goes to the desktop's launcher; the view stays.
  run(R"(const a = document.createElement("a"); a.href = "https://profiles.kestrova.test/users/42/profile";
      document.body.append(a); a.click(); return 1;)");
  // Links with a target open no window, also when a person clicks them.
  for (const char* href : {"https://profiles.kestrova.test/users/7/profile", "https://other.example/users/1"}) {
    run(std::string(R"(document.getElementById("cover")?.remove(); const a = document.createElement("a");
        a.id = "cover"; a.target = "_blank"; a.href = ")") + href + R"(";
        a.style = "position:fixed;inset:0;z-index:99999;background:#0000"; document.body.append(a); return 1;)");
    auto window = wait_window(shell_->pid(), [](const XWindow& w) { return w.title == kMainTitle; });
    ASSERT_TRUE(window);
    click_at(window->id, 0.5, 0.5);
    std::this_thread::sleep_for(700ms);
  }
  for (int i = 0; i < 50 && sandbox_.opened().size() < 2; ++i) std::this_thread::sleep_for(100ms);
  std::this_thread::sleep_for(300ms);  // room for a wrong third one
  EXPECT_EQ(sandbox_.opened(), (std::vector<std::string>{
                                   "https://profiles.kestrova.test/users/42/profile",
                                   "https://profiles.kestrova.test/users/7/profile"}));
  EXPECT_EQ(run("return location.href;"), "https://primary.kestrova.test/mine");
  for (const auto& request : server_.requests()) {
    EXPECT_EQ(request.find("/mine/"), std::string::npos) << request;
  }

  // The payouts page is allowed; there the payouts actions work.
  run(R"(setTimeout(() => { location.href = "/payouts?desktop=1&worker=alice_1"; }, 500); return 1;)");
  auto href = server_.wait_loaded();
  ASSERT_TRUE(href);
  EXPECT_EQ(*href, "https://primary.kestrova.test/payouts?desktop=1&worker=alice_1");
  const std::string phrase = "amber  river\tstone cloud maple\nwind";
  expect_reply(call("copyVerificationPhrase", "[" + json_quote(phrase) + "]"), true, true);
  auto clipboard = run_program({"xclip", "-o", "-selection", "clipboard"});
  EXPECT_EQ(clipboard.status, 0);
  EXPECT_EQ(clipboard.out, phrase);
  expect_reply(call("copyVerificationPhrase", R"(["only five words here now"])"), true, false);
  expect_reply(call("openRobloxProfile", R"(["https://evil.example/"])"), true, true);
  EXPECT_EQ(sandbox_.opened().back(), "https://profiles.kestrova.test/users/profile");
  // Mining actions are not served to the payouts page.
  expect_reply(call("start"), false, "Desktop action failed. Check the miner or retry.");
  expect_reply(call("getGpu"), false, "Desktop action failed. Check the miner or retry.");
  expect_reply(call("getServer"), true, Json::parse(R"({"backup":false})"));
  for (const auto& request : server_.requests()) {
    EXPECT_EQ(request.find("/pool-config"), std::string::npos) << request;
  }
}

TEST_F(ShellE2E, CrossOriginFrameHasNoPathToTheShell) {
  // The navigation policy refuses frames on any other origin or path, so the
  // frame here is the trusted page itself, sandboxed without
  // allow-same-origin: an opaque, cross-origin frame inside the payouts page.
  // It tries every way to post openRobloxProfile.
  const std::string frame_script = R"JS(
    const text = JSON.stringify({ id: 1, nonce: "0123456789abcdef0123456789abcdef", method: "openRobloxProfile", args: [] });
    const out = { kind: "frame", origin: String(self.origin), handlers: typeof window.webkit?.messageHandlers?.ipc, ipc: typeof window.ipc };
    try { window.webkit.messageHandlers.ipc.postMessage(text); out.handler_post = true; } catch (e) { out.handler_post = false; }
    try { window.ipc.postMessage(text); out.own_ipc = true; } catch (e) { out.own_ipc = false; }
    try { window.top.ipc.postMessage(text); out.top_ipc = true; } catch (e) { out.top_ipc = false; }
    try { window.top.document.dispatchEvent(new CustomEvent("kestrova-ipc", { detail: text })); out.top_doc = true; } catch (e) { out.top_doc = false; }
    fetch("https://primary.kestrova.test/report", { method: "POST", mode: "no-cors", body: JSON.stringify(out) });
  )JS";
  server_.set_page_extra("frame", "<!doctype html><script>" + frame_script + "</script>");
  server_.set_page_extra("/payouts", R"(<iframe sandbox="allow-scripts" src="/payouts?frame=1"></iframe>)");
  launch_and_load();
  run(R"(setTimeout(() => { location.href = "/payouts"; }, 500); return 1;)");
  ASSERT_EQ(server_.wait_loaded(), "https://primary.kestrova.test/payouts");
  auto frame = server_.wait_report("frame", 5s);
  ASSERT_TRUE(frame) << "the frame did not run";
  EXPECT_EQ((*frame)["origin"], "null");
  EXPECT_EQ((*frame)["handlers"], "undefined");
  EXPECT_EQ((*frame)["handler_post"], false);
  EXPECT_EQ((*frame)["top_ipc"], false);
  EXPECT_EQ((*frame)["top_doc"], false);
  std::this_thread::sleep_for(1000ms);
  EXPECT_TRUE(sandbox_.opened().empty());
  // The top frame of the same page does reach the shell.
  expect_reply(call("openRobloxProfile"), true, true);
  EXPECT_EQ(sandbox_.opened().size(), 1u);
}

TEST_F(ShellE2E, ProfileRequestsReachTheOpenerFromTheTopDocumentOnly) {
  auto profile = [](int n) { return "https://profiles.kestrova.test/users/" + std::to_string(n) + "/profile"; };
  // A frame of the trusted page with the same three requests side by side:
  // window.open, a named target and a link for the middle button.
  server_.set_page_extra("frame", "<!doctype html><style>body{margin:0;display:flex;height:100vh}"
                                  "body>*{flex:1;display:block}</style><div onclick=\"window.open('" +
                                      profile(11) + "')\">open</div><a target=\"kv-named\" href=\"" +
                                      profile(12) + "\">named</a><a href=\"" + profile(13) + "\">middle</a>");
  launch_and_load();
  auto window = wait_window(shell_->pid(), [](const XWindow& w) { return w.title == kMainTitle; });
  ASSERT_TRUE(window);
  // Puts `html` over the whole top document (waiting for a frame to load).
  auto cover = [&](const std::string& html) {
    run(R"(document.getElementById("cover")?.remove(); const t = document.createElement("template");
        t.innerHTML = )" + json_quote(html) + R"(; const c = t.content.firstElementChild; c.id = "cover";
        c.style = "position:fixed;inset:0;width:100%;height:100%;border:0;z-index:99999;background:#0000;display:block";
        const loaded = c.tagName === "IFRAME" ? new Promise(r => { c.onload = r; }) : null;
        document.body.append(c); await loaded; return 1;)");
  };
  auto opened_reaches = [&](std::size_t count) {
    for (int i = 0; i < 50 && sandbox_.opened().size() < count; ++i) std::this_thread::sleep_for(100ms);
    std::this_thread::sleep_for(300ms);  // room for a wrong one
  };

  cover("<div onclick=\"window.open('" + profile(1) + "')\"></div>");
  click_at(window->id, 0.5, 0.5);
  opened_reaches(1);
  cover("<a target=\"kv-named\" href=\"" + profile(2) + "\"></a>");
  click_at(window->id, 0.5, 0.5);
  opened_reaches(2);
  cover("<a href=\"" + profile(3) + "\"></a>");
  click_at(window->id, 0.5, 0.5, 2);
  opened_reaches(3);
  run("location.href = " + json_quote(profile(4)) + "; return 1;");
  opened_reaches(4);
  // Nothing the frame asks for opens anything.
  cover(R"(<iframe src="/mine?frame=1"></iframe>)");
  // Not even after the top document reported a click on the same address
  // that the page then cancelled.
  run(R"(const a = document.createElement("a"); a.id = "cancel"; a.href = )" + json_quote(profile(5)) + R"(;
      a.onclick = (e) => e.preventDefault(); a.style = "position:fixed;inset:0;z-index:100000;display:block";
      document.body.append(a); return 1;)");
  click_at(window->id, 0.5, 0.5);
  std::this_thread::sleep_for(500ms);
  run(R"(document.getElementById("cancel").remove(); const d = document.getElementById("cover").contentDocument;
      const a = d.createElement("a"); a.href = )" + json_quote(profile(5)) + R"(; d.body.append(a); a.click(); return 1;)");
  click_at(window->id, 1.0 / 6, 0.5);
  click_at(window->id, 3.0 / 6, 0.5);
  click_at(window->id, 5.0 / 6, 0.5, 2);
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(sandbox_.opened(), (std::vector<std::string>{profile(1), profile(2), profile(3), profile(4)}));
  EXPECT_EQ(run("return location.href;"), "https://primary.kestrova.test/mine");
}

TEST_F(ShellE2E, AnOpenerThatKeepsRunningBlocksNothing) {
  // As when xdg-open falls back to a program in the foreground: the stand-in
  // records its argument and stays until the test lets it go (or the
  // sandbox is gone).
  {
    std::ofstream opener(sandbox_.bin() / "xdg-open", std::ios::trunc);
    opener << "#!/bin/sh\nd=\"$(dirname \"$0\")\"\nprintf '%s\\n' \"$1\" >> \"$d/opened.txt\"\n"
              "while [ ! -e \"$d/release\" ] && [ -d \"$d\" ]; do sleep 0.1; done\n";
  }
  auto release = [&] { std::ofstream(sandbox_.bin() / "release").put('x'); };
  auto wait_opened = [&](std::size_t count) {
    for (int i = 0; i < 100 && sandbox_.opened().size() < count; ++i) std::this_thread::sleep_for(100ms);
    return sandbox_.opened().size() == count;
  };
  const auto log = sandbox_.home() / "KestrovaDesk" / "miner-session.log";
  std::filesystem::create_directories(log.parent_path());
  std::ofstream(log) << "session\n";

  launch_and_load();
  auto main_window = wait_window(shell_->pid(), [](const XWindow& w) { return w.title == kMainTitle; });
  ASSERT_TRUE(main_window);
  run("window.pywebview.api.openMinerLog().then(v => { window.__log = v; }, e => { window.__log = String(e); }); return 1;");
  ASSERT_TRUE(wait_opened(1));
  EXPECT_EQ(sandbox_.opened()[0], log.string());
  // The launcher runs on; the shell answers everything else meanwhile.
  expect_reply(call("isRunning"), true, false);
  EXPECT_EQ(call("getSchedule")[0][3]["schedule"]["mode"], "always");
  expect_reply(call("getServer"), true, Json::parse(R"({"backup":false})"));
  EXPECT_EQ(run("return window.__log ?? null;"), Json());
  // Its own answer comes when it ends.
  release();
  EXPECT_TRUE(server_.wait_true("window.__log === true", 10s));
  std::filesystem::remove(sandbox_.bin() / "release");

  // Closing does not wait for a launcher that is still running.
  run("window.pywebview.api.openMinerLog(); return 1;");
  ASSERT_TRUE(wait_opened(2));
  request_close(main_window->id);
  EXPECT_EQ(shell_->wait_exit(10s), ExitStatus::exited(0));
  release();
}

TEST_F(ShellE2E, NothingIsDownloaded) {
  // A user home whose Downloads folder the engine would use.
  const auto user = sandbox_.root() / "user";
  std::filesystem::create_directories(user / ".config");
  std::filesystem::create_directories(user / "Downloads");
  std::ofstream(user / ".config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n";
  shell_ = std::make_unique<ShellProcess>(proxy_, sandbox_, std::vector<std::string>{}, user);
  ASSERT_EQ(server_.wait_loaded(), "https://primary.kestrova.test/mine");

  // A `download` link, an attachment link and an attachment navigation, all
  // on allowed pages; each after its command has answered, since a download
  // stops the page's own requests.
  run(R"(setTimeout(() => {
           for (const [href, download] of [["/mine?attach=1&n=1", "saved.txt"], ["/payouts?attach=1&n=2", null]]) {
             const a = document.createElement("a"); a.href = href;
             if (download) a.download = download;
             document.body.append(a); a.click();
           }
         }, 1000);
         return 1;)");
  std::this_thread::sleep_for(3000ms);
  run(R"(setTimeout(() => { location.href = "/mine?attach=1&n=3"; }, 1000); return 1;)");
  std::this_thread::sleep_for(3000ms);
  // The page stays and still talks to the shell.
  EXPECT_EQ(run("return location.href;"), "https://primary.kestrova.test/mine");
  expect_reply(call("getServer"), true, Json::parse(R"({"backup":false})"));
  auto requests = server_.requests();
  EXPECT_GE(std::count_if(requests.begin(), requests.end(),
                          [](const std::string& r) { return r.ends_with("?attach"); }), 1);
  // Nothing in Downloads, nor in the home folder the engine falls back to;
  // the desktop's own settings and caches do not count.
  std::vector<std::string> saved;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(user)) {
    std::string relative = std::filesystem::relative(entry.path(), user).string();
    if (relative.starts_with(".config") || relative.starts_with(".cache") || relative.starts_with(".local")) continue;
    if (!entry.is_directory()) saved.push_back(relative);
  }
  EXPECT_EQ(saved, std::vector<std::string>{});
}

TEST_F(ShellE2E, ConsentDialogCrashAndCloseWhileMining) {
  launch_and_load();
  auto main_window = wait_window(shell_->pid(), [](const XWindow& w) { return w.title == kMainTitle; });
  ASSERT_TRUE(main_window);
  expect_reply(call("setWorker", R"([" alice_1 "])"), true, "ok");

  expect_reply(start_with([](unsigned long d) { press_key(d, "Escape"); }), true, "cancelled");
  expect_reply(start_with([](unsigned long d) { click_at(d, 0.25, 0.93); }), true, "cancelled");
  expect_reply(start_with([](unsigned long d) { click_at(d, 0.75, 0.93); }), true, "started");
  EXPECT_EQ(call("isRunning")[0][3], true);

  auto workers = children_with_arg(shell_->pid(), "--miner-worker");
  ASSERT_EQ(workers.size(), 1u);
  ::kill(workers[0], SIGKILL);
  EXPECT_TRUE(server_.wait_true(R"(window.__calls.some(c => c[0] === "onMinerCrash"))", 5s));
  EXPECT_EQ(call("isRunning")[0][3], false);

  // A request that sees the exit before the tick does not hide the crash, and
  // no new worker takes the dead one's place.
  expect_reply(start_with([](unsigned long d) { click_at(d, 0.75, 0.93); }), true, "started");
  workers = children_with_arg(shell_->pid(), "--miner-worker");
  ASSERT_EQ(workers.size(), 1u);
  run(R"(window.__asking = (async () => {
      const end = Date.now() + 2500;
      while (Date.now() < end) await window.__call("isRunning", [], 100);
    })(); return 1;)");
  ::kill(workers[0], SIGKILL);
  EXPECT_TRUE(server_.wait_true(
      R"(window.__calls.filter(c => c[0] === "onMinerCrash").length === 2)", 5s));
  run("await window.__asking; return 1;");
  EXPECT_TRUE(children_with_arg(shell_->pid(), "--miner-worker").empty());
  EXPECT_EQ(call("isRunning")[0][3], false);

  expect_reply(start_with([](unsigned long d) { click_at(d, 0.75, 0.93); }), true, "started");
  workers = children_with_arg(shell_->pid(), "--miner-worker");
  ASSERT_EQ(workers.size(), 1u);
  request_close(main_window->id);
  EXPECT_EQ(shell_->wait_exit(15s), ExitStatus::exited(0));
  Result<bool> alive = process_group_alive(workers[0]);
  ASSERT_TRUE(alive.ok());
  EXPECT_FALSE(*alive);
}

// The real update checker thread reports through the loop; the shell stores
// the status, pushes it to the mining page and obeys a required update.
TEST_F(ShellE2E, UpdateReportsReachTheMiningPage) {
  struct Case {
    const char* version;
    const char* min_supported;
    bool available;
    bool required;
  };
  const Case cases[] = {{"0.4.0", "0.4.0", false, false}, {"0.5.0", "0.5.0", true, true}};
  const std::string key = testing::file_text(std::string(KESTROVA_DEV_PKI_DIR) + "/release.key");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    Sandbox sandbox;
    TestServer server;
    ConnectProxy proxy;
    proxy.route(kPrimary, server.port());
    proxy.route(kBackup, server.port());
    Json release = {{"version", c.version},
                    {"min_supported", c.min_supported},
                    {"notes", "Fixes"},
                    {"artifacts",
                     {{"linux-x86_64",
                       {{"url", "https://primary.kestrova.test/static/releases/Kestrova-x86_64.AppImage"},
                        {"sha256", std::string(64, 'a')},
                        {"size", 10}}}}}};
    auto manifest = signer::sign_release(key, release.dump());
    ASSERT_TRUE(manifest.ok());
    server.set_version_body(*manifest, 2500ms);  // the page is up before the report
    ShellProcess shell(proxy, sandbox);
    ASSERT_EQ(server.wait_loaded(), "https://primary.kestrova.test/mine");
    // The page script itself also calls onUpdateStatus with what it read at
    // load; the shell's push is the one that carries the checked version.
    const std::string pushed_js =
        R"(window.__calls.find(c => c[0] === "onUpdateStatus" && c[1][0]?.app?.version))";
    ASSERT_TRUE(server.wait_true(pushed_js, 15s));
    auto pushed = server.run("return " + pushed_js + "[1][0];");
    ASSERT_TRUE(pushed);
    Json status = (*pushed)["value"];
    EXPECT_EQ(status["current_version"], "0.4.0");
    EXPECT_EQ(status["app"]["available"], c.available);
    EXPECT_EQ(status["app"]["required"], c.required);
    EXPECT_EQ(status["app"]["version"], c.version);
    EXPECT_EQ(status["app"].contains("download_error"), c.available);  // not an AppImage here
    auto stored = server.run(R"(return await window.__call("getUpdateStatus");)");
    ASSERT_TRUE(stored);
    EXPECT_EQ((*stored)["value"][0][3], status);
    if (c.required) {
      server.run(R"(return await window.__call("setWorker", ["alice_1"]);)");
      auto start = server.run(R"(return await window.__call("start");)");
      ASSERT_TRUE(start);
      EXPECT_EQ((*start)["value"][0][3], "Update required");
    }
  }
}

TEST_F(ShellE2E, SecondInstanceShowsTheNoticeAndExits) {
  launch_and_load();
  ShellProcess second(proxy_, sandbox_);
  auto notice = wait_window(second.pid(), [](const XWindow& w) { return w.title == "Kestrova"; }, 15s);
  ASSERT_TRUE(notice);
  EXPECT_FALSE(second.wait_exit(500ms));
  press_key(notice->id, "Return");
  EXPECT_EQ(second.wait_exit(10s), ExitStatus::exited(0));
  EXPECT_TRUE(shell_->running());
  EXPECT_EQ(run("return location.pathname;"), "/mine");
}

TEST_F(ShellE2E, ServerSelectionPicksTheOriginThatAnswers) {
  struct Case {
    int primary;
    int backup;
    const char* page;
    bool backup_used;
  };
  const Case cases[] = {
      {200, 200, "https://primary.kestrova.test/mine", false},
      {503, 200, "https://backup.kestrova.test/mine", true},
      {302, 200, "https://backup.kestrova.test/mine", true},
      {503, 503, "https://primary.kestrova.test/mine", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.primary) + "/" + std::to_string(c.backup));
    Sandbox sandbox;
    TestServer server;
    ConnectProxy proxy;
    proxy.route(kPrimary, server.port());
    proxy.route(kBackup, server.port());
    server.set_version_status(kPrimary, c.primary);
    server.set_version_status(kBackup, c.backup);
    ShellProcess shell(proxy, sandbox);
    EXPECT_EQ(server.wait_loaded(), c.page);
    auto replies = server.run("return await window.__call(\"getServer\");");
    ASSERT_TRUE(replies);
    expect_reply((*replies)["value"], true, Json{{"backup", c.backup_used}});
    auto requests = server.requests();
    bool asked_backup =
        std::find(requests.begin(), requests.end(), kBackup + " /api/version") != requests.end();
    EXPECT_EQ(asked_backup, c.primary != 200);
  }
}

TEST_F(ShellE2E, WindowAnswersWhileThePrimaryProbeStalls) {
  auto window = launch_while_the_primary_stalls();
  ASSERT_TRUE(window);
  ConnectProxy& proxy = *stalling_proxy_;
  ASSERT_EQ(proxy.hosts_seen(), std::vector<std::string>{kPrimary});
  EXPECT_TRUE(answers_ping(window->id, 3s));
  // All of that happened while the primary was still being probed.
  EXPECT_EQ(proxy.hosts_seen(), std::vector<std::string>{kPrimary});
  EXPECT_EQ(server_.wait_loaded(20s), "https://backup.kestrova.test/mine");
  auto hosts = proxy.hosts_seen();
  ASSERT_GE(hosts.size(), 2u);
  EXPECT_EQ(hosts[0], kPrimary);
  EXPECT_EQ(hosts[1], kBackup);
  auto requests = server_.requests();
  auto probe = std::find(requests.begin(), requests.end(), kBackup + " /api/version");
  EXPECT_LT(probe, std::find(requests.begin(), requests.end(), kBackup + " /mine"));
}

TEST_F(ShellE2E, BothOriginsUnreachableFallBackToPrimary) {
  ConnectProxy dead;  // routes nothing
  auto started = std::chrono::steady_clock::now();
  ShellProcess shell(dead, sandbox_);
  auto window = wait_window(shell.pid(), [](const XWindow& w) { return w.title == kMainTitle; }, 20s);
  ASSERT_TRUE(window);
  // The web view then asks for the primary's page.
  auto end = std::chrono::steady_clock::now() + 15s;
  auto primary_page_asked = [&] {
    int primary = 0;
    for (const auto& host : dead.hosts_seen()) primary += host == kPrimary;
    return primary >= 2;  // the probe, then the page
  };
  while (!primary_page_asked() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(primary_page_asked());
  EXPECT_LT(std::chrono::steady_clock::now() - started, 14s);
  auto hosts = dead.hosts_seen();
  ASSERT_GE(hosts.size(), 3u);
  EXPECT_EQ(hosts[0], kPrimary);
  EXPECT_EQ(hosts[1], kBackup);
}

TEST_F(ShellE2E, CloseDuringTheProbeEndsTheProgram) {
  auto window = launch_while_the_primary_stalls();
  ASSERT_TRUE(window);
  ASSERT_TRUE(request_close(window->id));
  ASSERT_TRUE(answers_ping(window->id, 3s));
  // The close came while the primary was still being probed.
  EXPECT_EQ(stalling_proxy_->hosts_seen(), std::vector<std::string>{kPrimary});
  EXPECT_EQ(shell_->wait_exit(30s), ExitStatus::exited(0));
}

TEST_F(ShellE2E, FirstUpdateCheckComesWhileThePageStillLoads) {
  server_.hold_pages(true);
  launch();
  auto count = [&](const std::string& request) {
    auto requests = server_.requests();
    return std::count(requests.begin(), requests.end(), request);
  };
  const std::string version = kPrimary + " /api/version";
  auto end = std::chrono::steady_clock::now() + 20s;
  while ((count(kPrimary + " /mine") == 0 || count(version) < 2) && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(50ms);
  }
  // The probe, then the page (still held) and the manifest request.
  EXPECT_EQ(count(kPrimary + " /mine"), 1);
  EXPECT_EQ(count(version), 2);
  EXPECT_EQ(server_.requests().front(), version);
  server_.hold_pages(false);
  EXPECT_EQ(server_.wait_loaded(), "https://primary.kestrova.test/mine");
}

TEST_F(ShellE2E, WebViewFailureComesAfterTheGraphicsCardLine) {
  // An installed copy with its shell module but without its page bridge
  // beside it: the web view cannot be made. The lines keep start-up's order.
  const auto prefix = sandbox_.root() / "prefix";
  std::filesystem::create_directories(prefix / "bin");
  std::filesystem::create_directories(prefix / "lib/kestrova/shell");
  std::filesystem::copy_file(testing::e2e_program(), prefix / "bin" / "kestrova");
  std::filesystem::create_symlink(
      testing::e2e_program().parent_path().parent_path() / "lib/kestrova/shell/kestrova-shell.so",
      prefix / "lib/kestrova/shell/kestrova-shell.so");
  // No card the program can read, so its graphics-card line is printed.
  testing::put_card(testing::Card::kNone);
  const auto log = sandbox_.root() / "stderr.log";
  ShellProcess shell(proxy_, sandbox_, {(prefix / "bin" / "kestrova").string()}, std::nullopt, log);
  EXPECT_EQ(shell.wait_exit(30s), ExitStatus::exited(1));

  std::vector<std::string> want = {"Kestrova: no display adapter could be read; not blocking"};
  want.push_back("Kestrova: The page bridge is missing: " +
                 (std::filesystem::canonical(prefix) / "lib/kestrova/web-extensions" / "kestrova-page-bridge.so").string());
  std::vector<std::string> lines;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("Kestrova")) lines.push_back(line);
  }
  EXPECT_EQ(lines, want);
  // The probe ran before the failure was told.
  auto requests = server_.requests();
  EXPECT_NE(std::find(requests.begin(), requests.end(), kPrimary + " /api/version"), requests.end());
}

// A miner whose children leave its process group or session: every end of
// the session (Stop, a pause by the schedule, closing the window, the shell
// killed) ends them all, and miner.lock is free again once it has.
class EscapingMinerE2E : public ShellE2E, public ::testing::WithParamInterface<const char*> {
 protected:
  EscapingMinerE2E() {
    // Installed already, as a first session would have left it: the release
    // host never answers here.
    std::filesystem::create_directories(app() / "miners");
    std::filesystem::copy_file(KESTROVA_STAND_IN_MINER, app() / "miners" / miner_release_file_name());
    server_.set_pool_host(std::string(GetParam()) + ".kestrova.test");
  }
  std::filesystem::path app() const { return sandbox_.home() / "KestrovaDesk"; }
  std::filesystem::path log() const { return app() / "miner-session.log"; }

  // Starts mining (the consent dialog accepted) and waits for the miner's
  // two children; the earlier session's log is gone first, so its lines
  // cannot pass for this one's.
  void start_and_wait_for_children() {
    std::filesystem::remove(log());
    expect_reply(start_with([](unsigned long d) { click_at(d, 0.75, 0.93); }), true, "started");
    wait_for_children();
  }
  void wait_for_children() {
    std::vector<pid_t> children;
    ASSERT_TRUE(testing::eventually([&] {
      children.clear();
      std::istringstream lines(testing::file_text(log()));
      for (std::string line; std::getline(lines, line);)
        if (line.starts_with("child ")) children.push_back(std::stoi(line.substr(6)));
      return children.size() == 2;
    }, 20s)) << testing::file_text(log());
    std::vector<pid_t> running = leftovers();
    for (pid_t child : children)
      EXPECT_NE(std::find(running.begin(), running.end(), child), running.end()) << child;
  }
  // Live processes the stand-in started, wherever their group or session went.
  std::vector<pid_t> leftovers() const {
    return testing::live_processes_with_env("PEAKMINER_CHILD_OF=" + app().string() + "/");
  }
  // Whether miner.lock is free (no worker holds it), asked as a worker asks.
  bool lock_free() const {
    testing::ScopedEnv env;
    env.set("XDG_DATA_HOME", sandbox_.home().string());
    Result<InstanceLock> lock = acquire_instance_lock("miner.lock");
    return lock.ok() && std::holds_alternative<LockAcquired>(*lock);
  }
  // The session is over: nothing the miner started runs, and the lock is free.
  void expect_all_gone(bool at_once) {
    if (at_once) {
      EXPECT_EQ(leftovers(), std::vector<pid_t>{});
    } else {
      EXPECT_TRUE(testing::eventually([&] { return leftovers().empty(); })) << leftovers().size();
    }
    EXPECT_TRUE(testing::eventually([&] { return lock_free(); }));
  }
  // A schedule that allows mining only in a window two hours from now.
  static std::string schedule_elsewhere() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const int minute = local.tm_hour * 60 + local.tm_min;
    return R"([{"mode":"only","from":)" + std::to_string((minute + 120) % 1440) +
           R"(,"to":)" + std::to_string((minute + 180) % 1440) + "}]";
  }
};

TEST_P(EscapingMinerE2E, EveryEndOfTheSessionEndsChildrenThatLeftTheGroup) {
  launch_and_load();
  auto main_window = wait_window(shell_->pid(), [](const XWindow& w) { return w.title == kMainTitle; });
  ASSERT_TRUE(main_window);
  expect_reply(call("setWorker", R"(["alice_1"])"), true, "ok");

  // Stop: the reply comes once the end is confirmed.
  ASSERT_NO_FATAL_FAILURE(start_and_wait_for_children());
  expect_reply(call("stop", "[]", 10000), true, "stopped");
  expect_all_gone(true);

  // A pause by the schedule, then mining again when it allows.
  ASSERT_NO_FATAL_FAILURE(start_and_wait_for_children());
  ASSERT_EQ(call("setSchedule", schedule_elsewhere())[0][2], true);
  ASSERT_TRUE(testing::wait_workers(shell_->pid(), 0, 10s));
  expect_all_gone(false);
  std::filesystem::remove(log());
  ASSERT_EQ(call("setSchedule", R"([{"mode":"always"}])")[0][2], true);
  ASSERT_NO_FATAL_FAILURE(wait_for_children());

  // Closing the window: the program exits only after a confirmed end.
  request_close(main_window->id);
  EXPECT_EQ(shell_->wait_exit(15s), ExitStatus::exited(0));
  expect_all_gone(true);

  // The shell killed: the worker sees its link end and ends its tree.
  launch_and_load();
  expect_reply(call("setWorker", R"(["alice_1"])"), true, "ok");
  ASSERT_NO_FATAL_FAILURE(start_and_wait_for_children());
  ::kill(shell_->pid(), SIGKILL);
  EXPECT_EQ(shell_->wait_exit(15s), ExitStatus::killed(SIGKILL));
  expect_all_gone(false);
}

INSTANTIATE_TEST_SUITE_P(Modes, EscapingMinerE2E, ::testing::Values("setsid-2", "daemon-2", "stubborn-2"),
                         [](const auto& info) { return std::string(info.param).substr(0, std::string(info.param).find('-')); });

}  // namespace
}  // namespace kestrova::e2e

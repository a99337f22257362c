// The web view wrapper in this process against an HTTPS server on loopback:
// scripts issued while a load is in progress run, in order, in the new
// document; the page calls reach the page's functions; posts from the top frame of a trusted page become BridgeRequests.
#include "main/embed/web_view.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <unistd.h>

#include <algorithm>
#include <thread>
#include <utility>

#include "tests/support/child_processes.h"
#include "tests/support/files.h"
#include "tests/support/main_context.h"
#include "tests/support/temp_env.h"
#include "tests/support/test_pki.h"
#include "tests/support/tls_test_server.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;
using testing::TempDirectory;
using testing::TestPki;
using testing::TlsTestServer;

struct RecordingSink : ErrorSink {
  std::vector<std::string> lines;
  void line(const std::string& text) override { lines.push_back(text); }
};

class WebViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
    server_.get("/mine", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html><body>mine</body></html>", "text/html");
    });
    server_.get("/payouts", [](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(700ms);  // keeps the load in progress for a while
      res.set_content("<html><body>payouts</body></html>", "text/html");
    });
    server_.start();
    cert_pem_ = testing::file_text(pki_.cert);
    config_.website_data_dir = dir_.path() / "webview";
    config_.origin = server_.origin();
    config_.cert_hosts = {"127.0.0.1"};
    config_.trusted_cert_pem = cert_pem_;
    config_.roblox_host = "profiles.kestrova.test";
    config_.web_extensions_dir = KESTROVA_WEB_EXTENSIONS_DIR;
    auto context = create_web_context(config_);
    ASSERT_TRUE(context.ok());
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(window_), box);
    WebViewOutlets outlets{[this](BridgeRequest request) { requests_.push_back(std::move(request)); },
                           [this](const std::string& url) { opened_.push_back(url); }};
    auto view = ShellWebView::create(GTK_BOX(box), *context, config_, std::move(outlets), errors_);
    g_object_unref(*context);
    ASSERT_TRUE(view.ok());
    view_ = std::move(*view);
    gtk_widget_show_all(window_);
    g_signal_connect(view_->view(), "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer self) {
                       static_cast<WebViewTest*>(self)->events_.push_back(e);
                     }), this);
  }

  void TearDown() override {
    view_.reset();
    if (window_) gtk_widget_destroy(window_);
  }

  bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
    return testing::spin_until(nullptr, done, timeout);
  }

  // The bridge requests the view handed over since the last call, and in
  // the 1.5 s that follow it.
  std::vector<BridgeRequest> requests_in_a_while() {
    spin_until([] { return false; }, 1500ms);
    return std::exchange(requests_, {});
  }

  bool saw(WebKitLoadEvent event) {
    return std::find(events_.begin(), events_.end(), event) != events_.end();
  }

  std::string evaluate(const std::string& script) {
    std::optional<std::string> out;
    webkit_web_view_evaluate_javascript(
        view_->view(), script.c_str(), -1, nullptr, nullptr, nullptr,
        +[](GObject* object, GAsyncResult* result, gpointer data) {
          auto* out = static_cast<std::optional<std::string>*>(data);
          JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(object), result, nullptr);
          gchar* text = value ? jsc_value_to_string(value) : nullptr;
          *out = text ? text : "(error)";
          g_free(text);
          if (value) g_object_unref(value);
        },
        &out);
    EXPECT_TRUE(spin_until([&] { return out.has_value(); }));
    return out.value_or("");
  }

  void load_and_wait(const std::string& path) {
    events_.clear();
    view_->load(config_.origin + path);
    ASSERT_TRUE(spin_until([&] { return saw(WEBKIT_LOAD_FINISHED); }));
  }

  TestPki pki_ = TestPki::make({"127.0.0.1"});
  TlsTestServer server_{pki_};
  TempDirectory dir_;
  std::string cert_pem_;
  WebViewConfig config_;
  std::vector<BridgeRequest> requests_;
  std::vector<std::string> opened_;
  RecordingSink errors_;
  GtkWidget* window_ = nullptr;
  std::unique_ptr<ShellWebView> view_;
  std::vector<WebKitLoadEvent> events_;
};

TEST_F(WebViewTest, ScriptsIssuedDuringALoadRunInOrderInTheNewDocument) {
  load_and_wait("/mine");
  EXPECT_EQ(evaluate("location.pathname"), "/mine");
  events_.clear();
  view_->load(config_.origin + "/payouts");
  ASSERT_TRUE(spin_until([&] { return saw(WEBKIT_LOAD_STARTED); }));
  ASSERT_FALSE(saw(WEBKIT_LOAD_COMMITTED));
  for (const char* step : {"a", "b", "c"}) {
    view_->eval_in_page(std::string("window.__held = (window.__held || []).concat('") + step +
                        "', location.pathname)");
  }
  ASSERT_TRUE(spin_until([&] { return saw(WEBKIT_LOAD_FINISHED); }));
  EXPECT_EQ(evaluate("JSON.stringify(window.__held)"), R"(["a","/payouts","b","/payouts","c","/payouts"])");
  // Outside a load a script runs at once.
  view_->eval_in_page("window.__now = 1");
  EXPECT_EQ(evaluate("String(window.__now)"), "1");
}

// Each Page call reaches the page function of its name with its arguments,
// in the order the shell made them.
TEST_F(WebViewTest, PageCallsReachThePageFunctions) {
  load_and_wait("/mine");
  evaluate(R"(window.__seen = [];
      for (const name of ["__kestrovaResolve", "onMinerSchedule", "onMinerCrash",
                          "onMinerStopFailed", "onUpdateStatus"]) {
        window[name] = (...args) => window.__seen.push([name, ...args]);
      } 1)");
  const Message request{7, "0123456789abcdef0123456789abcdef", "getServer", Json::array()};
  view_->reply(request, ActionResult(Json("it\"s")));
  view_->reply(request, ActionResult(Error("cause")));
  view_->schedule_changed(Json::parse(R"({"running":true})"));
  view_->miner_crashed();
  view_->stop_failed();
  view_->update_status(Json::parse(R"({"app":{}})"));
  EXPECT_EQ(evaluate("JSON.stringify(window.__seen)"),
            R"([["__kestrovaResolve","0123456789abcdef0123456789abcdef",7,true,"it\"s"],)"
            R"(["__kestrovaResolve","0123456789abcdef0123456789abcdef",7,false,)"
            R"("Desktop action failed. Check the miner or retry."],)"
            R"(["onMinerSchedule",{"running":true}],["onMinerCrash"],["onMinerStopFailed"],)"
            R"(["onUpdateStatus",{"app":{}}]])");
}

TEST_F(WebViewTest, TopFramePostsBecomeBridgeRequests) {
  load_and_wait("/mine");
  EXPECT_EQ(evaluate("typeof window.webkit?.messageHandlers?.ipc"), "undefined");
  const std::string nonce = "0123456789abcdef0123456789abcdef";
  // Text the shell could only take cut short or mangled (an embedded NUL, a
  // lone surrogate) is dropped whole.
  evaluate("const m = (id) => JSON.stringify({id: id, nonce: '" + nonce + "', method: 'getServer', args: []});"
           "window.ipc.postMessage('not json'); window.ipc.postMessage(m(3) + '\\u0000tail');"
           "window.ipc.postMessage(m(4).replace('getServer', 'getServer\\ud800'));"
           "window.ipc.postMessage(m(5)); 'posted'");
  std::vector<BridgeRequest> requests = requests_in_a_while();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].page, "/mine");
  EXPECT_EQ(requests[0].message.id, 5u);
  EXPECT_EQ(requests[0].message.method, "getServer");
}

// The shell starts the view's web process while the server probe runs. The
// first load must then run in that process, bridge included, rather than
// start a second one beside it.
TEST_F(WebViewTest, TheFirstLoadRunsInTheWebProcessStartedBeforeIt) {
  const auto started_since = [before = testing::children_running(::getpid(), "WebKitWebProcess")] {
    std::vector<pid_t> now = testing::children_running(::getpid(), "WebKitWebProcess");
    std::erase_if(now, [&](pid_t pid) { return std::ranges::count(before, pid) > 0; });
    return now;
  };
  view_->start_web_process();
  ASSERT_TRUE(spin_until([&] { return !started_since().empty(); }));
  const std::vector<pid_t> warm = started_since();
  ASSERT_EQ(warm.size(), 1u);
  load_and_wait("/mine");
  view_->eval_in_page("window.__called = location.pathname");
  EXPECT_EQ(evaluate("String(window.__called)"), "/mine");
  EXPECT_EQ(started_since(), warm);
}

// The engine loads every library in the folder: it must hold the bridge and
// nothing else, and be a place nobody else can write.
TEST_F(WebViewTest, AContextWithoutThePageBridgeAloneInASafePlaceIsRefused) {
  const std::filesystem::path bridge = std::filesystem::path(KESTROVA_WEB_EXTENSIONS_DIR) / kPageBridgeFile;
  struct Case {
    const char* extra;  // another file beside the bridge
    std::filesystem::perms mode;
    bool with_bridge;
    const char* reason;  // after the bridge's path
  };
  const std::filesystem::perms open_to_group = std::filesystem::perms::owner_all |
                                               std::filesystem::perms::group_all;
  for (const Case& c : {Case{nullptr, std::filesystem::perms::owner_all, false, nullptr},
                        Case{"other.so", std::filesystem::perms::owner_all, true, " holds another file: other.so"},
                        Case{nullptr, open_to_group, true, " is writable by other users"}}) {
    TempDirectory extensions;
    std::filesystem::permissions(extensions.path(), c.mode);
    if (c.with_bridge) std::filesystem::copy_file(bridge, extensions.path() / kPageBridgeFile);
    if (c.extra) std::filesystem::copy_file(bridge, extensions.path() / c.extra);
    WebViewConfig config = config_;
    config.web_extensions_dir = extensions.path();
    auto context = create_web_context(config);
    ASSERT_FALSE(context.ok());
    const std::string path = (extensions.path() / kPageBridgeFile).string();
    EXPECT_EQ(context.error().message(),
              c.reason ? "The page bridge is not in a safe place: " + path + " (" + extensions.path().string() +
                             c.reason + ")"
                       : "The page bridge is missing: " + path);
  }
}

TEST_F(WebViewTest, TheTopDocumentsProfileRequestsReachTheBrowserAndAFramesOwnDoNot) {
  load_and_wait("/mine");
  evaluate(R"(document.body.innerHTML = `
      <iframe id="own" src="/mine?frame=1"></iframe>
      <iframe id="named" name="named"></iframe>`; 1)");
  ASSERT_TRUE(spin_until([&] {
    return evaluate("String(document.getElementById('own').contentDocument?.location?.search)") == "?frame=1";
  }));
  // A frame's own link and its own window.open: the frame's document asked.
  evaluate(R"({ const d = document.getElementById("own").contentDocument;
      const inner = d.createElement("a"); inner.href = "https://profiles.kestrova.test/users/1/frame-link";
      d.body.append(inner); inner.click();
      const blank = d.createElement("a"); blank.target = "_blank";
      blank.href = "https://profiles.kestrova.test/users/2/frame-blank"; d.body.append(blank); blank.click();
      document.getElementById("own").contentWindow.open("https://profiles.kestrova.test/users/3/frame-open"); } 1)");
  // The top document's own links, for itself, a named frame and a new
  // window, and its window.open.
  evaluate(R"({ const a = document.createElement("a");
      a.href = "HTTPS://PROFILES.kestrova.test:443/users/5/a b\"<x>?q=1#f"; document.body.append(a); a.click(); } 1)");
  evaluate(R"({ const a = document.createElement("a"); a.target = "named";
      a.href = "https://profiles.kestrova.test/users/6/named"; document.body.append(a); a.click(); } 1)");
  evaluate(R"({ const a = document.createElement("a"); a.target = "_blank";
      a.href = "https://profiles.kestrova.test/users/7/blank"; document.body.append(a); a.click(); } 1)");
  evaluate(R"(window.open("/users/8/relative", "_blank"); window.open("https://profiles.kestrova.test/users/9/open"); 1)");
  // A scripted navigation says nothing of its frame; it follows the
  // navigation rule as the top document's own does.
  evaluate(R"(document.getElementById("named").contentWindow.location = "https://profiles.kestrova.test/users/10/frame-script"; 1)");
  ASSERT_TRUE(spin_until([&] { return opened_.size() >= 5; }))
      << ::testing::PrintToString(opened_);
  spin_until([] { return false; }, 300ms);  // room for a wrong one
  EXPECT_EQ(opened_, (std::vector<std::string>{
                                "https://profiles.kestrova.test/users/5/a%20b%22%3Cx%3E?q=1#f",
                                "https://profiles.kestrova.test/users/6/named",
                                "https://profiles.kestrova.test/users/7/blank",
                                "https://profiles.kestrova.test/users/9/open",
                                "https://profiles.kestrova.test/users/10/frame-script"}));
  EXPECT_EQ(evaluate("location.pathname"), "/mine");
}

// A form of the top document that asks for a new window (its target, its
// submitter's, a scripted submit) is a request of the top document like a
// link with a target; a frame's own forms open nothing.
TEST_F(WebViewTest, TheTopDocumentsFormsForANewWindowReachTheBrowserAndAFramesOwnDoNot) {
  load_and_wait("/mine");
  evaluate(R"(document.body.innerHTML = `<iframe id="own" src="/mine?frame=1"></iframe>`; 1)");
  ASSERT_TRUE(spin_until([&] {
    return evaluate("String(document.getElementById('own').contentDocument?.location?.search)") == "?frame=1";
  }));
  // A submission's request comes a little after the script that made it: each
  // case waits for the view's decision on its own before the next begins.
  int decisions = 0;
  const guint signal = g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW);
  const gulong hook = g_signal_add_emission_hook(
      signal, 0,
      +[](GSignalInvocationHint*, guint, const GValue* values, gpointer data) -> gboolean {
        if (g_value_get_enum(&values[2]) == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
          ++*static_cast<int*>(data);
        }
        return TRUE;
      },
      &decisions, nullptr);
  auto submit = [&](const std::string& script) {
    const int before = decisions;
    evaluate(script + "; 1");
    EXPECT_TRUE(spin_until([&] { return decisions > before; })) << script;
  };
  // Builds a form in `doc` from `html`, and returns it.
  evaluate(R"(window.makeForm = (doc, html) => {
      const holder = doc.createElement("div"); holder.innerHTML = html; doc.body.append(holder);
      return holder.querySelector("form"); }; 1)");
  evaluate(R"(window.frameDoc = document.getElementById("own").contentDocument; 1)");
  // The frame's: a submit button, requestSubmit, a scripted submit.
  submit(R"(makeForm(frameDoc, `<form target="_blank" action="https://profiles.kestrova.test/users/1/frame-click">
      <button>go</button></form>`).querySelector("button").click())");
  submit(R"(makeForm(frameDoc, `<form target="_blank"
      action="https://profiles.kestrova.test/users/2/frame-request"></form>`).requestSubmit())");
  submit(R"(makeForm(frameDoc, `<form target="_blank"
      action="https://profiles.kestrova.test/users/3/frame-submit"></form>`).submit())");
  // The top document's.
  submit(R"(makeForm(document, `<form target="_blank" action="https://profiles.kestrova.test/users/4/get">
      <input name="q" value="a b&c"><button name="b" value="1">go</button></form>`).querySelector("button").click())");
  submit(R"(makeForm(document, `<form action="/elsewhere">
      <button formtarget="_blank" formaction="https://profiles.kestrova.test/users/5/formaction?x=1">go</button>
      </form>`).querySelector("button").click())");
  submit(R"(makeForm(document, `<form target="_blank" method="post"
      action="https://profiles.kestrova.test/users/6/post?x=1"><input name="q" value="1"></form>`).requestSubmit())");
  submit(R"(makeForm(document, `<form target="_blank"
      action="https://profiles.kestrova.test/users/7/submit#f"><input name="action"></form>`).submit())");
  // A submission the page cancels asks for nothing: its report does not
  // stand for the frame's request of the same address that follows it.
  submit(R"({ const html = `<form target="_blank"
      action="https://profiles.kestrova.test/users/8/cancelled"></form>`;
      const f = makeForm(document, html);
      f.addEventListener("submit", (e) => e.preventDefault()); f.requestSubmit();
      setTimeout(() => makeForm(frameDoc, html).requestSubmit(), 0); })");
  g_signal_remove_emission_hook(signal, hook);
  EXPECT_EQ(opened_, (std::vector<std::string>{
                                "https://profiles.kestrova.test/users/4/get?q=a+b%26c&b=1",
                                "https://profiles.kestrova.test/users/5/formaction?",
                                "https://profiles.kestrova.test/users/6/post?x=1",
                                "https://profiles.kestrova.test/users/7/submit?action=#f"}));
  EXPECT_EQ(evaluate("location.pathname"), "/mine");
}

TEST_F(WebViewTest, AnOverlongPostNeverLeavesTheWebProcess) {
  load_and_wait("/mine");
  // Every "ipc" message the view receives, by size, before any handler.
  std::vector<gsize> sizes;
  const guint signal = g_signal_lookup("user-message-received", WEBKIT_TYPE_WEB_VIEW);
  const gulong hook = g_signal_add_emission_hook(
      signal, 0,
      +[](GSignalInvocationHint*, guint, const GValue* values, gpointer data) -> gboolean {
        auto* message = WEBKIT_USER_MESSAGE(g_value_get_object(&values[1]));
        GVariant* params = webkit_user_message_get_parameters(message);
        if (g_strcmp0(webkit_user_message_get_name(message), kBridgePostMessage) == 0 && params &&
            g_variant_is_of_type(params, G_VARIANT_TYPE_STRING)) {
          gsize size = 0;
          g_variant_get_string(params, &size);
          static_cast<std::vector<gsize>*>(data)->push_back(size);
        }
        return TRUE;
      },
      &sizes, nullptr);
  const std::string nonce = "0123456789abcdef0123456789abcdef";
  // A megabyte, then a text just over the limit (the shell's own check
  // drops it), then one that fits.
  evaluate("const m = (id, pad) => JSON.stringify({id: id, nonce: '" + nonce +
           "', method: 'getServer', args: [pad]});"
           "window.ipc.postMessage(m(1, 'x'.repeat(1 << 20)));"
           "window.ipc.postMessage(m(2, 'x'.repeat(4100 - m(2, '').length)));"
           "window.ipc.postMessage(m(3, '')); 'posted'");
  std::vector<BridgeRequest> requests = requests_in_a_while();
  g_signal_remove_emission_hook(signal, hook);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].message.id, 3u);
  ASSERT_EQ(sizes.size(), 2u);
  EXPECT_EQ(sizes[0], 4100u);
}

}  // namespace
}  // namespace kestrova

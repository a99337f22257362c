/*
 * Runs the page script in a real WebKitGTK view inside the test process and plays the shell's side
 * of the bridge. A message from the page passes through the shim to `handle_message`, which
 * records it, looks up the reply registered for its method and sends that back as a script call.
 * Everything arrives through the main loop, so tests must wait with the methods built on `until`;
 * a plain sleep would deliver nothing. Replies belong in place before `load`, because the page may
 * call as soon as it starts.
 */
#include "page_harness.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <stdexcept>

#include "tests/support/main_context.h"

extern "C" GResource* kestrova_get_resource(void);

namespace kestrova::testing {
namespace {

// What the shell puts in front of the page script: a frozen transport.
constexpr const char* kIpcShim = R"JS(
(function () {
  var handler = window.webkit.messageHandlers.ipc;
  Object.defineProperty(window, "ipc", {
    value: Object.freeze({ postMessage: function (text) { handler.postMessage(String(text)); } }),
    writable: false, configurable: false, enumerable: false,
  });
})();
)JS";

void on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  // The value belongs to `result` and is not released here, while the string is a new allocation
  // that `g_free` must release.
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  char* text = jsc_value_to_string(value);
  static_cast<PageHarness*>(data)->handle_message(text ? text : "");
  g_free(text);
}

// `done` tells an evaluation still under way from one that has ended, whether in a value or in an
// error.
struct EvalResult {
  bool done = false;
  std::string json;
  std::string error;
};

void on_eval_done(GObject* source, GAsyncResult* res, gpointer data) {
  auto* out = static_cast<EvalResult*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, &error);
  if (!value) {
    out->error = error ? error->message : "evaluation failed";
    g_clear_error(&error);
  } else {
    // Only a string is taken as JSON text; anything else counts as null, so the parse in `eval`
    // has valid input. Unlike the value in the message handler, this one is owned here and must be
    // released.
    char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
    out->json = text ? text : "null";
    g_free(text);
    g_object_unref(value);
  }
  out->done = true;
}

}  // namespace

std::string PageHarness::page_script() {
  GBytes* bytes =
      g_resource_lookup_data(kestrova_get_resource(), "/app/kestrova/page-script.js", G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (!bytes) throw std::runtime_error("page script resource missing");
  gsize size = 0;
  auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  // Copied by length, since resource data is not a C string, and before the bytes are released.
  std::string text(data, size);
  g_bytes_unref(bytes);
  return text;
}

PageHarness::PageHarness(const std::string& proxy, const std::string& cert_pem, bool all_frames) {
  // Being static, this runs once per process, and every later harness reuses the outcome.
  static bool gtk_ready = gtk_init_check(nullptr, nullptr);
  if (!gtk_ready) throw std::runtime_error("no display");
  // The default context is shared by the whole process, so the proxy and certificate settings
  // outlast this harness.
  WebKitWebContext* context = webkit_web_context_get_default();
  WebKitWebsiteDataManager* data = webkit_web_context_get_website_data_manager(context);
  WebKitNetworkProxySettings* settings = webkit_network_proxy_settings_new(nullptr, nullptr);
  webkit_network_proxy_settings_add_proxy_for_scheme(settings, "https", proxy.c_str());
  webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings);
  webkit_network_proxy_settings_free(settings);
  GError* error = nullptr;
  GTlsCertificate* cert = g_tls_certificate_new_from_file(cert_pem.c_str(), &error);
  if (!cert) throw std::runtime_error(error->message);
  // The test certificate is accepted for these names only; a page on another host would need its
  // name added here.
  for (const char* host : {"primary.kestrova.test", "backup.kestrova.test", "profiles.kestrova.test"}) {
    webkit_web_context_allow_tls_certificate_for_host(context, cert, host);
  }
  g_object_unref(cert);

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  // The signal's detail must equal the handler name registered below. Connecting first means no
  // message can slip through in between.
  g_signal_connect(ucm, "script-message-received::ipc", G_CALLBACK(on_script_message), this);
  webkit_user_content_manager_register_script_message_handler(ucm, "ipc");
  auto frames = all_frames ? WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES : WEBKIT_USER_CONTENT_INJECT_TOP_FRAME;
  // The order counts: scripts added for the same injection time run in turn, so `window.ipc`
  // exists when the page script starts.
  for (const std::string& source : {std::string(kIpcShim), page_script()}) {
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), frames, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                      nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);
  }
  // Context and content manager can be set only at construction, which is why the view is built
  // from properties.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", ucm,
                                       nullptr));
  g_object_unref(ucm);
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window_), 1000, 700);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show_all(window_);
}

PageHarness::~PageHarness() {
  // Removes the handlers that carry `this`, so a message arriving during teardown cannot reach a
  // destroyed object.
  g_signal_handlers_disconnect_matched(webkit_web_view_get_user_content_manager(view_), G_SIGNAL_MATCH_DATA, 0, 0,
                                       nullptr, nullptr, this);
  gtk_widget_destroy(window_);
  pump(std::chrono::milliseconds(20));
}

// Wraps a fixed reply in a function, so `replies_` holds one kind of entry. A later `on` for the
// same method replaces the earlier one, which lets a test override a default.
void PageHarness::on(const std::string& method, Reply reply) {
  replies_[method] = [reply](const BridgeRequest&) { return reply; };
}

void PageHarness::on(const std::string& method, std::function<Reply(const BridgeRequest&)> fn) {
  replies_[method] = std::move(fn);
}

void PageHarness::handle_message(const std::string& text) {
  // Bad JSON becomes a discarded value here; an exception would have to pass through the C frames
  // of the signal call.
  BridgeRequest request{nlohmann::json::parse(text, nullptr, false)};
  requests_.push_back(request);
  auto it = replies_.find(request.method());
  // A method nobody registered gets a failure reply, so the page's call ends instead of hanging.
  // `kNone` sends nothing, which leaves the call open for a test to answer later through `reply`.
  Reply r = it == replies_.end() ? Reply::failure() : it->second(request);
  if (r.kind == Reply::kNone) return;
  reply(request, r.kind == Reply::kValue, r.value);
}

void PageHarness::reply(const BridgeRequest& request, bool ok, const nlohmann::json& value) {
  // Nonce and id are echoed from the request, and `dump()` writes each part as a JavaScript
  // literal. For nonce "n", id 3 and value "ok" the call is
  // `window.__kestrovaResolve?.("n",3,true,"ok")`. The `?.` makes it do nothing on a page without
  // that function.
  std::string script = "window.__kestrovaResolve?.(" + request.message["nonce"].dump() + "," +
                       request.message["id"].dump() + "," + (ok ? "true" : "false") + "," + value.dump() + ")";
  reply_raw(script);
}

void PageHarness::reply_raw(const std::string& script) {
  webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void PageHarness::load(const std::string& url) {
  // Cleared before loading, so index 0 is the first request of the new page.
  requests_.clear();
  webkit_web_view_load_uri(view_, url.c_str());
  until([&] { return !webkit_web_view_is_loading(view_); }, std::chrono::seconds(20));
}

nlohmann::json PageHarness::eval(const std::string& expression) {
  EvalResult result;
  std::string script = "JSON.stringify((function () { return (" + expression + "); })()) ?? 'null'";
  webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, on_eval_done, &result);
  until([&] { return result.done; }, std::chrono::seconds(10));
  if (!result.done || !result.error.empty()) {
    throw std::runtime_error("eval failed: " + expression + ": " + result.error);
  }
  return nlohmann::json::parse(result.json);
}

// The trailing null becomes the result, so whatever the statements return need not be
// serialisable.
void PageHarness::run(const std::string& statements) { eval("(function () { " + statements + " })(), null"); }

bool PageHarness::until(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  return spin_until(nullptr, pred, timeout);
}

void PageHarness::pump(std::chrono::milliseconds time) {
  auto deadline = std::chrono::steady_clock::now() + time;
  // The deadline in the predicate is meant to end the wait; the 10 ms extra keep the timeout from
  // coming first.
  until([&] { return std::chrono::steady_clock::now() >= deadline; }, time + std::chrono::milliseconds(10));
}

std::vector<BridgeRequest> PageHarness::requests_for(const std::string& method) const {
  std::vector<BridgeRequest> out;
  for (auto& r : requests_) {
    if (r.method() == method) out.push_back(r);
  }
  return out;
}

// `from` is an index into the recorded requests: pass the count taken before an action to ignore
// older calls. A request that has already arrived is found too, and a timeout gives an empty
// optional.
std::optional<BridgeRequest> PageHarness::wait_request(const std::string& method, size_t from,
                                                       std::chrono::milliseconds timeout) {
  std::optional<BridgeRequest> found;
  until(
      [&] {
        for (size_t i = from; i < requests_.size(); ++i) {
          if (requests_[i].method() == method) {
            found = requests_[i];
            return true;
          }
        }
        return false;
      },
      timeout);
  return found;
}

nlohmann::json schedule_state(const std::string& mode, int from, int to, int idle_minutes, bool session, bool running,
                              const nlohmann::json& paused, const std::string& idle) {
  return {{"schedule", {{"mode", mode}, {"from", from}, {"to", to}, {"idle_minutes", idle_minutes}}},
          {"session", session},
          {"running", running},
          {"paused", paused},
          {"idle", idle}};
}

// Answers as a healthy shell with a supported card and no update would. Call it before `load` and
// put a test's own replies after it.
void default_replies(PageHarness& page) {
  page.on("getServer", Reply::value_of({{"backup", false}}));
  page.on("getGpu", Reply::value_of({{"found", {"NVIDIA GeForce RTX 3060"}}, {"ok", true}}));
  page.on("getSchedule", Reply::value_of(schedule_state("always", 0, 0, 5)));
  page.on("isRunning", Reply::value_of(false));
  page.on("getUpdateStatus", Reply::value_of({{"app", nlohmann::json::object()},
                                              {"current_version", "0.4.0"},
                                              {"miner", nlohmann::json::object()}}));
  page.on("setWorker", Reply::value_of("ok"));
  page.on("start", Reply::value_of("started"));
  page.on("stop", Reply::value_of("stopped"));
  page.on("getPauseRules", Reply::value_of({{"battery", true}, {"busy", true}, {"heat", true}}));
  page.on("getPauseSupport", Reply::value_of({{"battery", true}, {"busy", true}, {"heat", true}}));
  page.on("setPauseRules", [](const BridgeRequest& r) { return Reply::value_of(r.arg0()); });
  // Sends the submitted schedule back as the new state and fills in absent fields: mode "idle"
  // with 7 minutes returns from 0, to 0 and idle_minutes 7.
  page.on("setSchedule", [](const BridgeRequest& r) {
    auto s = r.arg0();
    return Reply::value_of(schedule_state(s.value("mode", "always"), s.value("from", 0), s.value("to", 0),
                                          s.value("idle_minutes", 5)));
  });
}

}  // namespace kestrova::testing

#include "main/gtk/web_view.h"

#include <sys/stat.h>

#include <cerrno>
#include <utility>

#include "main/session/bridge_message.h"
#include "main/session/page_calls.h"
#include "main/session/page_rules.h"
#include "platform/data_dir.h"
#include "platform/spawn.h"

namespace kestrova {

Status ensure_private_dir(const std::filesystem::path& dir) {
  // The start-up line shows an error's message only: it is the system's
  // reason, and the path stays with the error for diagnostics.
  if (Status parent = ensure_dir(dir.parent_path()); !parent.ok()) return parent;
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return Error::os(dir, errno);
  struct stat info {};
  if (::lstat(dir.c_str(), &info) != 0) return Error::os(dir, errno);
  if (!S_ISDIR(info.st_mode)) return Error::os(dir, EEXIST);
  if ((info.st_mode & 07777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) return Error::os(dir, errno);
  return Status::Ok();
}

std::string page_ipc_shim() {
  // Captured at document start, before any page script can replace them.
  // window.open of the top frame tells the page bridge which address it asks
  // for (resolved as the engine resolves it), so that a profile it opens can
  // go to the browser; a frame's own window.open tells nothing.
  return R"JS((() => {
  if (window.top !== window) return;
  const doc = document;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const Ev = CustomEvent;
  const toText = String;
  const Url = URL;
  const ipc = Object.freeze({
    postMessage(text) { dispatch.call(doc, new Ev("kestrova-ipc", { detail: toText(text) })); },
  });
  Object.defineProperty(window, "ipc", { value: ipc, writable: false, configurable: false, enumerable: false });
  const open = window.open;
  window.open = function (url, ...rest) {
    try {
      if (url !== undefined && url !== "") {
        dispatch.call(doc, new Ev("kestrova-open", { detail: new Url(toText(url), doc.baseURI).href }));
      }
    } catch (e) {
      // Not an address: the engine refuses it too.
    }
    return open.call(this, url, ...rest);
  };
})();)JS";
}

Result<std::filesystem::path> installed_web_extensions_dir() {
  Result<std::filesystem::path> exe = current_executable();
  if (!exe.ok()) return exe.error();
  return exe->parent_path().parent_path() / "lib" / "kestrova" / "web-extensions";
}

Result<WebKitWebContext*> create_web_context(const WebViewConfig& config) {
  if (Status dir = ensure_private_dir(config.website_data_dir); !dir.ok()) return dir.error();
  const std::filesystem::path bridge = config.web_extensions_dir / kPageBridgeFile;
  struct stat bridge_info {};
  if (::stat(bridge.c_str(), &bridge_info) != 0 || !S_ISREG(bridge_info.st_mode)) {
    return Error("The page bridge is missing: " + bridge.string());
  }
  const std::string dir = config.website_data_dir.string();
  g_autoptr(WebKitWebsiteDataManager) manager = webkit_website_data_manager_new(
      "base-data-directory", dir.c_str(), "base-cache-directory", dir.c_str(), nullptr);
  // A certificate error always fails the load; only the one certificate a
  // dev/test build carries is allowed, below.
  webkit_website_data_manager_set_tls_errors_policy(manager, WEBKIT_TLS_ERRORS_POLICY_FAIL);
  g_autoptr(WebKitWebContext) context = webkit_web_context_new_with_website_data_manager(manager);
  const std::string cookies = (config.website_data_dir / "cookies").string();
  webkit_cookie_manager_set_persistent_storage(webkit_web_context_get_cookie_manager(context),
                                               cookies.c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_TEXT);
  webkit_web_context_set_automation_allowed(context, FALSE);
  webkit_web_context_set_web_extensions_directory(context, config.web_extensions_dir.c_str());
  // The engine would save an attachment response or a `download` link into
  // the user's Downloads folder without asking; nothing is ever saved.
  g_signal_connect(context, "download-started",
                   G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer) {
                     webkit_download_cancel(download);
                   }),
                   nullptr);
  // Deprecated in newer WebKitGTK but still honoured: the engine draws the
  // scrollbars instead of the system theme.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  webkit_web_context_set_use_system_appearance_for_scrollbars(context, FALSE);
#pragma GCC diagnostic pop
  if (!config.trusted_cert_pem.empty()) {
    g_autoptr(GError) error = nullptr;
    std::string pem(config.trusted_cert_pem);
    g_autoptr(GTlsCertificate) cert = g_tls_certificate_new_from_pem(pem.c_str(), -1, &error);
    if (!cert) {
      return Error("Invalid web view certificate", Error(error ? error->message : "unknown"));
    }
    for (const std::string& host : config.cert_hosts) {
      webkit_web_context_allow_tls_certificate_for_host(context, cert, host.c_str());
    }
  }
  return static_cast<WebKitWebContext*>(g_steal_pointer(&context));
}

Result<std::unique_ptr<ShellWebView>> ShellWebView::create(GtkBox* box, WebKitWebContext* context,
                                                           const WebViewConfig& config,
                                                           ShellLoop::Proxy proxy, Opener& opener) {
  if (!box) return Error("Missing GTK container");
  std::unique_ptr<ShellWebView> self(new ShellWebView(config, std::move(proxy), opener));

  g_autoptr(WebKitUserContentManager) content = webkit_user_content_manager_new();
  auto add_script = [&](const std::string& source) {
    g_autoptr(WebKitUserScript) script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
  };
  add_script(page_ipc_shim());
  add_script(self->config_.page_script);

  g_autoptr(WebKitSettings) settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_enable_webgl(settings, TRUE);
  webkit_settings_set_enable_webaudio(settings, TRUE);
  webkit_settings_set_enable_page_cache(settings, TRUE);
  webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);

  GtkWidget* widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                              "user-content-manager", content, "settings",
                                              settings, nullptr));
  self->view_ = WEBKIT_WEB_VIEW(widget);
  if (WebKitInputMethodContext* im = webkit_web_view_get_input_method_context(self->view_)) {
    webkit_input_method_context_set_enable_preedit(im, FALSE);
  }
  g_signal_connect(widget, "load-changed", G_CALLBACK(on_load_changed), self.get());
  g_signal_connect(widget, "load-failed", G_CALLBACK(on_load_failed), self.get());
  g_signal_connect(widget, "decide-policy", G_CALLBACK(on_decide_policy), self.get());
  g_signal_connect(widget, "create", G_CALLBACK(on_create), self.get());
  g_signal_connect(widget, "user-message-received", G_CALLBACK(on_user_message), self.get());
  gtk_box_pack_start(box, widget, TRUE, TRUE, 0);
  gtk_widget_show(widget);
  return self;
}

ShellWebView::~ShellWebView() {
  if (view_) {
    g_signal_handlers_disconnect_by_data(view_, this);
  }
}

void ShellWebView::load(const std::string& url) { webkit_web_view_load_uri(view_, url.c_str()); }

void ShellWebView::run_script(const std::string& script) {
  // The page bridge runs it in the top frame's page world. Unlike
  // webkit_web_view_evaluate_javascript, this brings no result back, so no
  // JavaScript engine is started in this process to read one.
  webkit_web_view_send_message_to_page(
      view_, webkit_user_message_new(kPageCallMessage, g_variant_new_string(script.c_str())),
      nullptr, nullptr, nullptr);
}

void ShellWebView::start_web_process() {
  // The engine starts the process to deliver any message to the page; the
  // page bridge takes this one and does nothing.
  webkit_web_view_send_message_to_page(view_, webkit_user_message_new(kWakeMessage, nullptr),
                                       nullptr, nullptr, nullptr);
}

void ShellWebView::eval_in_page(const std::string& script) {
  if (loading_) {
    held_.push_back(script);
    return;
  }
  run_script(script);
}

void ShellWebView::reply(const Message& request, const ActionResult& result) {
  eval_in_page(reply_call(request, result));
}

void ShellWebView::schedule_changed(const Json& state) { eval_in_page(schedule_changed_call(state)); }

void ShellWebView::miner_crashed() { eval_in_page(miner_crashed_call()); }

void ShellWebView::stop_failed() { eval_in_page(stop_failed_call()); }

void ShellWebView::update_status(const Json& status) { eval_in_page(update_status_call(status)); }

void ShellWebView::flush_held() {
  loading_ = false;
  std::vector<std::string> held = std::move(held_);
  held_.clear();
  for (const std::string& script : held) run_script(script);
}

std::optional<std::string> ShellWebView::current_url() {
  const gchar* uri = webkit_web_view_get_uri(view_);
  if (!uri) return std::nullopt;
  return std::string(uri);
}

void ShellWebView::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<ShellWebView*>(data);
  if (event == WEBKIT_LOAD_STARTED) {
    self->loading_ = true;
    // A report that no decision took (its request was cancelled) must never
    // open something later.
    self->top_link_.reset();
  }
  // A load that never commits leaves the old document in place; its held
  // scripts run there once the load is over.
  if (event == WEBKIT_LOAD_COMMITTED || event == WEBKIT_LOAD_FINISHED) self->flush_held();
}

gboolean ShellWebView::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*,
                                      gpointer data) {
  static_cast<ShellWebView*>(data)->flush_held();
  return FALSE;
}

void ShellWebView::hand_to_opener(WebKitNavigationAction* action, bool new_window) {
  // A report counts for this one decision only, whatever it was.
  std::optional<std::string> activated = std::exchange(top_link_, std::nullopt);
  const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (!uri) return;
  // Only a document's own link or window.open makes these, and a frame's
  // document reports neither. Scripted navigations, forms and redirects say
  // nothing of their frame; a frame holds only the trusted pages anyway.
  const bool needs_activation =
      new_window ||
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  auto href = profile_to_open(uri, config_.roblox_host, needs_activation, activated);
  // Fire and forget: whether the browser came up changes nothing here.
  if (href) opener_.open(*href, {});
}

gboolean ShellWebView::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                        WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<ShellWebView*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri &&
      trusted_page_path(uri, self->config_.origin)) {
    self->top_link_.reset();
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  self->hand_to_opener(action, type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION);
  return TRUE;
}

GtkWidget* ShellWebView::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  // New windows are never made; a Roblox profile goes to the browser instead.
  static_cast<ShellWebView*>(data)->hand_to_opener(action, true);
  return nullptr;
}

gboolean ShellWebView::on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
  auto* self = static_cast<ShellWebView*>(data);
  const char* name = webkit_user_message_get_name(message);
  GVariant* params = webkit_user_message_get_parameters(message);
  const bool ipc = g_strcmp0(name, kBridgePostMessage) == 0;
  if (!ipc && g_strcmp0(name, kTopLinkMessage) != 0) return FALSE;
  // Both carry one string; anything else is not from the page bridge.
  if (params && g_variant_is_of_type(params, G_VARIANT_TYPE_STRING)) {
    const char* text = g_variant_get_string(params, nullptr);
    if (ipc) {
      self->on_bridge_text(text);
    } else {
      self->top_link_ = std::string(text);
    }
  }
  return TRUE;
}

void ShellWebView::on_bridge_text(const char* text) {
  auto url = current_url();
  if (!url) return;
  auto page = trusted_page_path(*url, config_.origin);
  if (!page) return;
  auto message = parse_message(text);
  if (!message) return;
  (void)proxy_.post(BridgeRequest{std::move(*message), *page});
}

}  // namespace kestrova

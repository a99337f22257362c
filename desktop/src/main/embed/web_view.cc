#include "main/embed/web_view.h"

#include "main/embed/page_shim.h"

namespace kestrova {

Result<std::unique_ptr<ShellWebView>> ShellWebView::create(GtkBox* box, WebKitWebContext* context,
                                                           const WebViewConfig& config,
                                                           WebViewOutlets outlets,
                                                           ErrorSink& errors) {
  if (!box) return Error("Missing GTK container");
  std::unique_ptr<ShellWebView> self(new ShellWebView(config, std::move(outlets), errors));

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
  g_signal_connect(widget, "web-process-terminated", G_CALLBACK(on_web_process_terminated), self.get());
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

void ShellWebView::start_web_process() {
  // The engine starts the process to deliver any message to the page; the
  // page bridge takes this one and does nothing.
  webkit_web_view_send_message_to_page(view_, webkit_user_message_new(kWakeMessage, nullptr),
                                       nullptr, nullptr, nullptr);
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
  if (event == WEBKIT_LOAD_FINISHED) self->reload_on_crash_ = true;
}

void ShellWebView::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                             gpointer data) {
  auto* self = static_cast<ShellWebView*>(data);
  self->bridge_ready_ = false;
  // Once per load that got through, so a page that ends its process while
  // loading is not started again and again. The new process loads the
  // bridge now installed, which says hello again.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || !self->reload_on_crash_) return;
  self->reload_on_crash_ = false;
  webkit_web_view_reload(view);
}

gboolean ShellWebView::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*,
                                      gpointer data) {
  static_cast<ShellWebView*>(data)->flush_held();
  return FALSE;
}

}  // namespace kestrova

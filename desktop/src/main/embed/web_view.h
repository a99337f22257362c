// The dashboard web view: the real `Page`. Only the top frame of the
// trusted page reaches the bridge, through the page bridge in the web process
// (docs/architecture.md, "The page bridge"); a refused Roblox profile link
// that the top document activated goes to the desktop's browser. Its jobs
// live in one file each: the view itself, its settings, injected scripts and
// load events (web_view.cc); the page-call queue that holds calls during a
// load (web_view_page_calls.cc); the navigation and new-window policies
// (web_view_navigation.cc); the bridge's intake (web_view_bridge.cc).
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "main/embed/page.h"
#include "main/embed/page_bridge/page_bridge_protocol.h"
#include "main/embed/web_context.h"
#include "platform/error.h"
#include "platform/error_sink.h"

namespace kestrova {

// Where the view hands what it learns, on the main thread from inside a
// WebKit signal: bridge requests from the top frame of a trusted page, and
// the refused Roblox profile links that the top document activated, as the
// URL parser re-serialises them (for the desktop's browser).
struct WebViewOutlets {
  std::function<void(BridgeRequest)> request;
  std::function<void(const std::string& url)> open_link;
};

class ShellWebView final : public Page {
 public:
  // Builds the web view into `box` (expanding and filling). Nothing is taken
  // from a page bridge before its hello shows the shell's protocol number; a
  // bridge of another number gets `errors` one line, once. A web process that
  // ended by itself (a crash, the engine's memory limit) after its page had
  // loaded gets the page again, in a new process.
  static Result<std::unique_ptr<ShellWebView>> create(GtkBox* box, WebKitWebContext* context,
                                                      const WebViewConfig& config,
                                                      WebViewOutlets outlets, ErrorSink& errors);
  ~ShellWebView() override;

  // The origin the navigation and page tests compare against, for a view
  // built before the server was chosen; set it before the first load. Until
  // then (empty) no navigation is allowed and no page reaches the bridge.
  void set_origin(std::string origin) { config_.origin = std::move(origin); }
  // Starts the view's web process now instead of at the first load, so that
  // its start-up overlaps whatever comes before that load (the server probe).
  // The first load then runs in this process.
  void start_web_process();
  void load(const std::string& url);
  // Runs `script` in the page without waiting for a result; scripts issued
  // during a load run, in order, once the load is committed (or, for a load
  // that never commits, in the old document once it is over).
  void eval_in_page(const std::string& script);

  void reply(const Message& request, const ActionResult& result) override;
  void schedule_changed(const Json& state) override;
  void miner_crashed() override;
  void stop_failed() override;
  void update_status(const Json& status) override;
  std::optional<std::string> current_url() override;
  WebKitWebView* view() const { return view_; }

 private:
  ShellWebView(WebViewConfig config, WebViewOutlets outlets, ErrorSink& errors)
      : config_(std::move(config)), outlets_(std::move(outlets)), errors_(errors) {}
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent event, gchar* uri,
                                 GError* error, gpointer self);
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer self);
  static gboolean on_user_message(WebKitWebView* view, WebKitUserMessage* message, gpointer self);
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                        gpointer self);
  void on_hello(GVariant* params);
  void on_bridge_text(const char* text);
  void run_script(const std::string& script);
  void flush_held();
  void hand_to_opener(WebKitNavigationAction* action, bool new_window);

  WebViewConfig config_;
  WebViewOutlets outlets_;
  ErrorSink& errors_;
  WebKitWebView* view_ = nullptr;
  bool bridge_ready_ = false;   // the last hello had the shell's protocol number
  bool mismatch_told_ = false;
  bool reload_on_crash_ = false;  // a load finished since the last crash
  bool loading_ = false;
  std::vector<std::string> held_;
  std::optional<std::string> top_link_;  // the top document's last report
};

}  // namespace kestrova

// The dashboard web view: the real `Page`. Its jobs live in one file each:
// the view itself, its settings, injected scripts and load events
// (web_view.cc); the page-call queue that holds calls during a load
// (web_view_page_calls.cc); the navigation and new-window policies and the
// link opener (web_view_navigation.cc); the bridge's intake from the page
// bridge (web_view_bridge.cc). The web context is web_context, the injected
// page-world script page_shim.
//
// Bridge reachability: the page world gets a frozen, non-writable
// `window.ipc` (top frame only) whose postMessage hands the text to the
// page bridge through an event on the top document. The page bridge is a web
// process extension (page_bridge_extension.cc, loaded from
// `web_extensions_dir`): in the top frame only, and in a script world of its
// own that no page can name, it listens for that event and sends the text to
// this view as the user message "ipc". Frames of another origin can reach
// neither that world nor the top document, so only the top frame of the
// trusted page reaches the shell. The shell's page calls go the other way as
// the message "page-call", which the page bridge runs in the top frame's page
// world.
//
// New-window requests and refused navigations to a Roblox profile go to the
// desktop's browser. WebKitGTK does not say which frame asked, so for the
// requests only a document's links, forms or window.open make (new windows,
// link clicks) the top document tells: the page bridge's watcher (same
// world, top frame only, before any page script) reports each link it
// activates (any button, any target, the context menu), the address each of
// its form submissions asks for (any target, a scripted submit() too) and
// each address the top frame's window.open asks for as the user message
// "toplink". That report reaches the shell before the request's own policy
// decision; it is good for that one decision only and is dropped at every
// load start. A frame's own links, forms and window.open open no new window.
// Scripted navigations, forms for the same window and redirects carry no
// sign of their frame and go to the browser as they are: a frame can only
// hold the trusted pages (the navigation policy), like the top frame.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string>
#include <vector>

#include "main/ui/event_loop.h"
#include "main/embed/web_context.h"
#include "main/embed/page_bridge/page_bridge_protocol.h"
#include "main/shell/seams.h"
#include "platform/error.h"

namespace kestrova {

class ShellWebView final : public Page {
 public:
  // Builds the web view into `box` (expanding and filling). `proxy` receives
  // the BridgeRequests; `opener` gets refused Roblox profile links that the
  // top document activated, as the URL parser re-serialises them. Nothing is
  // taken from a page bridge before its hello shows the shell's protocol
  // number; a bridge of another number gets `errors` one line, once.
  // A web process that ended by itself (a crash, the engine's memory limit)
  // after its page had loaded gets the page again, in a new process.
  static Result<std::unique_ptr<ShellWebView>> create(GtkBox* box, WebKitWebContext* context,
                                                      const WebViewConfig& config,
                                                      ShellLoop::Proxy proxy, Opener& opener,
                                                      ErrorSink& errors);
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
  ShellWebView(WebViewConfig config, ShellLoop::Proxy proxy, Opener& opener, ErrorSink& errors)
      : config_(std::move(config)), proxy_(std::move(proxy)), opener_(opener), errors_(errors) {}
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
  ShellLoop::Proxy proxy_;
  Opener& opener_;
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

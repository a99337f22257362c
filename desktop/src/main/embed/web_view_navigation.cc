// The navigation and new-window policies: only the trusted pages load; a
// refused Roblox profile goes to the desktop's browser.
#include "main/embed/web_view.h"

#include <utility>

#include "main/embed/page_rules.h"

namespace kestrova {

void ShellWebView::hand_to_opener(WebKitNavigationAction* action, bool new_window) {
  // A report counts for this one decision only, whatever it was.
  std::optional<std::string> activated = std::exchange(top_link_, std::nullopt);
  const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (!uri) return;
  // Only a document's own link, form or window.open makes these, and a
  // frame's document reports none of them. Scripted navigations, forms for
  // the same window and redirects say nothing of their frame; a frame holds
  // only the trusted pages anyway.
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

}  // namespace kestrova

// The bridge's intake: the page bridge's hello and user messages, and posts
// from a trusted page turned into BridgeRequests.
#include "main/embed/web_view.h"

#include <utility>

#include "main/embed/bridge_message.h"
#include "main/embed/page_rules.h"

namespace kestrova {

gboolean ShellWebView::on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
  auto* self = static_cast<ShellWebView*>(data);
  const char* name = webkit_user_message_get_name(message);
  GVariant* params = webkit_user_message_get_parameters(message);
  if (g_strcmp0(name, kBridgeHelloMessage) == 0) {
    self->on_hello(params);
    return TRUE;
  }
  const bool ipc = g_strcmp0(name, kBridgePostMessage) == 0;
  if (!ipc && g_strcmp0(name, kTopLinkMessage) != 0) return FALSE;
  if (!self->bridge_ready_) return TRUE;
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

void ShellWebView::on_hello(GVariant* params) {
  bridge_ready_ = params && g_variant_is_of_type(params, G_VARIANT_TYPE_UINT32) &&
                  g_variant_get_uint32(params) == kPageBridgeProtocol;
  if (bridge_ready_ || mismatch_told_) return;
  mismatch_told_ = true;
  errors_.line(kBridgeMismatchLine);
}

void ShellWebView::on_bridge_text(const char* text) {
  auto url = current_url();
  if (!url) return;
  auto page = trusted_page_path(*url, config_.origin);
  if (!page) return;
  auto message = parse_message(text);
  if (!message) return;
  outlets_.request(BridgeRequest{std::move(*message), *page});
}

}  // namespace kestrova

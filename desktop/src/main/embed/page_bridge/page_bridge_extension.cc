// The web process's half of the bridge, loaded by WebKit from the shell's
// web-extensions directory (see web_view.h for the whole path of a message).
//
// In the top frame of each new document it sets up, in a script world of its
// own that no page script can name, the listener for the page world's
// "kestrova-ipc" events and the watcher of the document's own requests for
// another page: its link activations (primary and middle clicks, the context
// menu, any target), its form submissions (any target; a scripted submit(),
// which fires no submit event, is told by the page-world shim as a
// "kestrova-submit" event on the form) and its window.open calls (reported
// by the page-world shim as "kestrova-open" events). Both hand their text to the shell as a
// user message (page_bridge_protocol.h); a text longer than the bridge could
// ever take is dropped here, so the shell never copies one.
// The other way, it runs each page-call message's script in the top frame's
// page world. Both ways need no JavaScript engine in the
// shell's own process, which script message handlers and script results
// would start there.
//
// Before anything, each page says hello with the bridge's protocol number;
// a bridge whose number is not the shell's (handed over as the extension's
// initialisation data) serves nothing at all.
//
// Built without sanitizers: it runs inside WebKit's own web process.
#include <webkit2/webkit-web-extension.h>

#include "main/embed/page_bridge/page_bridge_protocol.h"

namespace {

// The shell's own check stays the one that decides; this only keeps texts far
// beyond it (say, megabytes) out of the message channel.
constexpr std::size_t kMaxForwardedText = kestrova::kMaxBridgeText + 64;

// Runs in the private world; each of the two functions it is given sends its
// one message to the shell.
// Texts longer than `maxText` UTF-16 units are dropped before any copy (a
// text's UTF-8 form is never shorter).
constexpr const char* kSetup = R"JS((postBridge, postTopLink, maxText) => {
  if (window.top !== window) return;
  const post = (send, text) => {
    if (typeof text === "string" && text.length <= maxText) send(text);
  };
  document.addEventListener("kestrova-ipc", (event) => {
    if (event.target !== document) return;
    post(postBridge, event.detail);
  }, true);
  document.addEventListener("kestrova-open", (event) => {
    if (event.target !== document) return;
    post(postTopLink, event.detail);
  }, true);
  // Capture phase on the window, so it runs before any page handler. Events
  // of a frame's document never come here.
  const activated = (event) => {
    for (const node of event.composedPath()) {
      if (!(node instanceof HTMLAnchorElement || node instanceof HTMLAreaElement)) continue;
      if (!node.hasAttribute("href")) return;
      post(postTopLink, String(node.href));
      // A page that cancels the activation made no request: its report must
      // not stand for a later one. This runs after any policy decision the
      // activation started.
      setTimeout(() => { if (event.defaultPrevented) postTopLink(""); }, 0);
      return;
    }
  };
  window.addEventListener("click", activated, true);
  window.addEventListener("auxclick", activated, true);
  window.addEventListener("contextmenu", activated, true);
  // The address a submission asks for, as the engine forms it: the
  // submitter's own action and method first, and a GET puts the fields in
  // place of the action's query. The form's own getters, since a field
  // named "action" or "method" shadows them on the form.
  const formGetter = (name) => Object.getOwnPropertyDescriptor(HTMLFormElement.prototype, name).get;
  const formAction = formGetter("action");
  const formMethod = formGetter("method");
  const submission = (form, submitter) => {
    const own = (name) => submitter != null && submitter.hasAttribute(name);
    const url = new URL(own("formaction") ? submitter.formAction : formAction.call(form));
    const method = own("formmethod") ? submitter.formMethod : formMethod.call(form);
    if (method === "get") {
      // "?" + "" still leaves the empty query the engine's address ends in.
      url.search = "?" + new URLSearchParams(new FormData(form, submitter)).toString();
    }
    return url.href;
  };
  const submitted = (form, submitter, event) => {
    if (!(form instanceof HTMLFormElement)) return;
    try {
      post(postTopLink, submission(form, submitter));
    } catch (e) {
      return;  // an address the engine refuses too
    }
    // As for a link: a submission the page cancels asked for nothing.
    if (event) setTimeout(() => { if (event.defaultPrevented) postTopLink(""); }, 0);
  };
  window.addEventListener("submit", (event) => submitted(event.target, event.submitter ?? null, event), true);
  window.addEventListener("kestrova-submit", (event) => submitted(event.target, null, null), true);
})JS";

// Made once when the extension is loaded; lives as long as the web process.
struct Bridge {
  WebKitWebExtension* extension;
  WebKitScriptWorld* world;  // unnamed, so no page or user script can run in it
};

// What one of a document's post functions needs; freed with that function.
struct PostTarget {
  WebKitWebExtension* extension;
  guint64 page_id;
  const char* message;  // kBridgePostMessage or kTopLinkMessage
};

void post_to_view(JSCValue* text, gpointer data) {
  const auto* ref = static_cast<const PostTarget*>(data);
  if (!text || !jsc_value_is_string(text)) return;
  WebKitWebPage* page = webkit_web_extension_get_page(ref->extension, ref->page_id);
  if (!page) return;
  // The shell takes only valid UTF-8 without NUL (g_utf8_validate refuses a
  // NUL within the given length); anything else, such as a lone surrogate or
  // an embedded NUL, is dropped whole rather than cut short.
  g_autoptr(GBytes) bytes = jsc_value_to_string_as_bytes(text);
  gsize size = 0;
  const auto* utf8 = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  if (size > kMaxForwardedText) return;
  if (size > 0 && !g_utf8_validate(utf8, static_cast<gssize>(size), nullptr)) return;
  g_autofree gchar* copy = g_strndup(utf8 ? utf8 : "", size);
  webkit_web_page_send_message_to_view(
      page, webkit_user_message_new(ref->message, g_variant_new_string(copy)), nullptr, nullptr,
      nullptr);
}

void on_window_object_cleared(WebKitScriptWorld*, WebKitWebPage* page, WebKitFrame* frame,
                              gpointer data) {
  if (!webkit_frame_is_main_frame(frame)) return;
  const auto* bridge = static_cast<const Bridge*>(data);
  g_autoptr(JSCContext) context = webkit_frame_get_js_context_for_script_world(frame, bridge->world);
  auto make_post = [&](const char* message) {
    return jsc_value_new_function(
        context, nullptr, G_CALLBACK(post_to_view),
        new PostTarget{bridge->extension, webkit_web_page_get_id(page), message},
        +[](gpointer p) { delete static_cast<PostTarget*>(p); }, G_TYPE_NONE, 1, JSC_TYPE_VALUE);
  };
  g_autoptr(JSCValue) post_bridge = make_post(kestrova::kBridgePostMessage);
  g_autoptr(JSCValue) post_top_link = make_post(kestrova::kTopLinkMessage);
  g_autoptr(JSCValue) setup = jsc_context_evaluate(context, kSetup, -1);
  if (!setup || !jsc_value_is_function(setup)) return;
  g_autoptr(JSCValue) done = jsc_value_function_call(
      setup, JSC_TYPE_VALUE, post_bridge, JSC_TYPE_VALUE, post_top_link, G_TYPE_DOUBLE,
      static_cast<double>(kMaxForwardedText), G_TYPE_NONE);
}

gboolean on_page_message(WebKitWebPage* page, WebKitUserMessage* message, gpointer) {
  const char* name = webkit_user_message_get_name(message);
  if (g_strcmp0(name, kestrova::kWakeMessage) == 0) return TRUE;
  if (g_strcmp0(name, kestrova::kPageCallMessage) != 0) return FALSE;
  GVariant* params = webkit_user_message_get_parameters(message);
  if (!params || !g_variant_is_of_type(params, G_VARIANT_TYPE_STRING)) return TRUE;
  gsize size = 0;
  const char* script = g_variant_get_string(params, &size);
  // Deprecated for a site-isolated engine, where the top frame may live in
  // another process; this one keeps each page's frames together.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  WebKitFrame* top = webkit_web_page_get_main_frame(page);
#pragma GCC diagnostic pop
  if (!top) return TRUE;
  g_autoptr(JSCContext) context = webkit_frame_get_js_context(top);
  g_autoptr(JSCValue) result = jsc_context_evaluate(context, script, static_cast<gssize>(size));
  // A page call that throws leaves nothing behind for the next one.
  jsc_context_clear_exception(context);
  return TRUE;
}

// `serving`: whether the shell's protocol number is this bridge's.
void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer serving) {
  webkit_web_page_send_message_to_view(
      page,
      webkit_user_message_new(kestrova::kBridgeHelloMessage, g_variant_new_uint32(kestrova::kPageBridgeProtocol)),
      nullptr, nullptr, nullptr);
  if (serving) g_signal_connect(page, "user-message-received", G_CALLBACK(on_page_message), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                                const GVariant* data) {
  auto* shell = const_cast<GVariant*>(data);
  const bool serving = shell && g_variant_is_of_type(shell, G_VARIANT_TYPE_UINT32) &&
                       g_variant_get_uint32(shell) == kestrova::kPageBridgeProtocol;
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), GINT_TO_POINTER(serving));
  if (!serving) return;
  auto* bridge = new Bridge{extension, webkit_script_world_new()};
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(on_window_object_cleared), bridge);
}

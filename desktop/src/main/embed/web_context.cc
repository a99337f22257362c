#include "main/embed/web_context.h"

#include <unistd.h>

#include "main/embed/page_bridge/page_bridge_protocol.h"
#include "platform/private_dir.h"
#include "platform/safe_path.h"
#include "platform/spawn.h"

namespace kestrova {

Result<std::filesystem::path> installed_web_extensions_dir() {
  Result<std::filesystem::path> lib = installed_lib_dir();
  if (!lib.ok()) return lib.error();
  return *lib / "web-extensions";
}

Result<WebKitWebContext*> create_web_context(const WebViewConfig& config) {
  if (Status dir = ensure_private_dir(config.website_data_dir); !dir.ok()) return dir.error();
  // The engine loads every library in the folder into its web processes,
  // also those it starts later: nobody else may be able to add one.
  const std::filesystem::path bridge = config.web_extensions_dir / kPageBridgeFile;
  Result<std::filesystem::path, PathRefusal> extensions =
      trusted_dir_holding_only(config.web_extensions_dir, kPageBridgeFile, ::geteuid());
  if (!extensions.ok()) {
    if (extensions.error().missing) return Error("The page bridge is missing: " + bridge.string());
    return Error("The page bridge is not in a safe place: " + bridge.string() + " (" +
                 extensions.error().reason + ")");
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
  webkit_web_context_set_web_extensions_directory(context, extensions->c_str());
  webkit_web_context_set_web_extensions_initialization_user_data(context,
                                                                 g_variant_new_uint32(kPageBridgeProtocol));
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

}  // namespace kestrova

// The web view's setup that comes before any view: what the shell hands it
// (WebViewConfig), where the page bridge is installed, and the web context
// itself, with persistent website data in the private "webview" directory.
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace kestrova {

struct WebViewConfig {
  std::filesystem::path website_data_dir;  // the "webview" directory
  std::string origin;                      // the selected server origin
  std::vector<std::string> cert_hosts;     // hosts that may present `trusted_cert_pem`
  std::string_view trusted_cert_pem;       // dev/test builds only; empty in release builds
  std::string page_script;
  std::string roblox_host;
  std::filesystem::path web_extensions_dir;  // holds kPageBridgeFile
};

// Where an installed or built shell keeps its page bridge: lib/kestrova/
// web-extensions beside the directory of the running executable (bin).
Result<std::filesystem::path> installed_web_extensions_dir();

// The web context: website data and the text cookie file "cookies" in
// `website_data_dir` (made private first, see platform/private_dir),
// automation off, engine-drawn scrollbars, the dev certificate allowed for
// `cert_hosts` when one is built in, every download cancelled as it starts,
// and the page bridge loaded into its web processes with the shell's
// protocol number; an error when `web_extensions_dir` is not a safe place
// holding only the bridge (platform/safe_path).
Result<WebKitWebContext*> create_web_context(const WebViewConfig& config);

}  // namespace kestrova

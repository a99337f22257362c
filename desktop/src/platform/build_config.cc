#include "platform/build_config.h"

extern "C" {
extern const char kestrova_ca_bundle_begin[];
extern const char kestrova_ca_bundle_end[];
extern const char kestrova_webview_cert_begin[];
extern const char kestrova_webview_cert_end[];
}

namespace kestrova::build {

std::string_view ca_bundle() {
  return {kestrova_ca_bundle_begin,
          static_cast<size_t>(kestrova_ca_bundle_end - kestrova_ca_bundle_begin)};
}

std::string_view webview_trusted_cert() {
  return {kestrova_webview_cert_begin,
          static_cast<size_t>(kestrova_webview_cert_end - kestrova_webview_cert_begin)};
}

}  // namespace kestrova::build

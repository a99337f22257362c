// Clears the proxy variables for one test, so a developer's proxy settings
// never reroute requests to the loopback servers.
#pragma once

#include "tests/support/temp_env.h"

namespace kestrova::testing {

class NoProxyEnv {
 public:
  NoProxyEnv() {
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
      env_.set(name, std::nullopt);
  }

 private:
  ScopedEnv env_;
};

}  // namespace kestrova::testing

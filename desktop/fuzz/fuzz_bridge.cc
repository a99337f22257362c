// What a page can post: the Message reader and the trusted-page test. An
// accepted message satisfies every rule the dispatcher relies on, and its
// reply scripts are pure calls of the resolver.
#include <cstdint>
#include <cctype>
#include <cstdlib>
#include <string_view>

#include "main/embed/bridge_message.h"
#include "main/embed/page_calls.h"
#include "main/embed/page_rules.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  kestrova::trusted_page_path(text, "https://primary.kestrova.test");
  kestrova::is_roblox_profile_url(text, "profiles.kestrova.test");
  auto message = kestrova::parse_message(text);
  if (!message) return 0;
  if (size > kestrova::kMaxBridgeText || message->nonce.size() != 32 || !message->args.is_array())
    std::abort();
  for (char c : message->nonce)
    if (!std::isxdigit(static_cast<unsigned char>(c))) std::abort();
  std::string ok = kestrova::reply_call(*message, kestrova::ActionResult(message->args));
  std::string failed =
      kestrova::reply_call(*message, kestrova::ActionResult(kestrova::Error("cause")));
  if (ok.rfind("window.__kestrovaResolve?.(", 0) != 0 || failed.find("cause") != std::string::npos)
    std::abort();
  return 0;
}

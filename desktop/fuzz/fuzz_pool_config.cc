// The pool settings reader and field rules on any text: never crash; settings
// that pass the rules survive a round trip through their JSON object form.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "miner/pool_config.h"
#include "platform/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = kestrova::pool_config_from_json(text);
  if (!parsed.ok()) return 0;
  auto valid = kestrova::validate_pool_config(*parsed);
  if (!valid.ok()) return 0;
  if (!(*valid == *parsed)) std::abort();
  kestrova::Json object = {{"wallet", valid->wallet},
                           {"pool", valid->pool},
                           {"algorithm", valid->algorithm},
                           {"tls", valid->tls}};
  auto again = kestrova::pool_config_from_json(kestrova::to_compact_json(object));
  if (!again.ok() || !(*again == *valid)) std::abort();
  return 0;
}

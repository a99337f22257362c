// The manifest reader and verify_release with a fixed key. Random input rarely
// carries a valid signature, so the record reader and the canonical form are
// fuzzed directly too (fuzz_release, fuzz_canonical).
#include <cstdint>
#include <string_view>

#include "platform/json.h"
#include "update/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static constexpr std::string_view kKey = "11qYAYKxCrfVS/7TyWQHOg7hcvPapiMlrwIaaPcHURo=\n";
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto doc = kestrova::parse_json_last_wins(text);
  if (!doc.ok()) return 0;
  auto release = kestrova::verify_release(*doc, kKey);
  if (release.ok()) (void)kestrova::select_artifact(*release, "https://primary.kestrova.test");
  return 0;
}

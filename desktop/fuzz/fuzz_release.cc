// The Release/Artifact reader and the trusted-download rule on any JSON value:
// an artifact that is accepted names a URL on the trusted origin under the
// release path, with no credentials, query or fragment.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/json.h"
#include "platform/url.h"
#include "update/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = kestrova::parse_json_last_wins(text);
  if (!value.ok()) return 0;
  auto release = kestrova::read_release(*value);
  if (!release.ok()) return 0;
  auto artifact = kestrova::select_artifact(*release, "https://primary.kestrova.test");
  if (!artifact.ok()) return 0;
  auto url = kestrova::parse_url(artifact->url);
  if (!url.ok() || url->origin() != "https://primary.kestrova.test" || url->has_credentials() ||
      url->query || url->fragment || url->path.rfind("/static/releases/", 0) != 0)
    std::abort();
  return 0;
}

// Downloading a verified release into a fresh update directory (internal to
// the update checker).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/http_client.h"
#include "update/manifest.h"

namespace kestrova {

// Selects the artifact (trusted on `origin`), finds the AppImage, creates an
// exclusive private update directory (0700) beside it, fetches the file into
// "candidate" (0600; at most size + 1 bytes, flushed to stable storage),
// checks length, digest and that it starts as an AppImage (is_appimage_head),
// and writes `manifest_bytes` as "release.json".
// On any failure the directory is removed again.
Result<std::filesystem::path> download_update(HttpClient& client, const Release& release,
                                              std::string_view origin,
                                              const std::optional<std::string>& appimage_env,
                                              std::string_view manifest_bytes);

}  // namespace kestrova

// The background update check: fetch and verify the signed manifest, decide
// whether a newer or required version exists, and download and verify the new
// AppImage into an update directory beside the running one.
//
// run_update_cycle() is one whole check cycle as a function of its inputs; the
// checker thread only repeats it every kCheckInterval and posts each report.
// Nothing here installs anything or touches the shell's state.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/json.h"

namespace kestrova {

inline constexpr std::chrono::seconds kCheckInterval{1800};

// {"app":{},"current_version":"0.4.0","miner":{}}: the status before any check.
Json initial_update_status();

// What a successful check posts to the main thread.
struct UpdateReport {
  Json status;                                        // the update status object
  std::optional<std::filesystem::path> ready_dir;     // a just-filled, verified update directory
};

// Limit on waiting for an answer's headers and on each wait for body data.
inline constexpr std::chrono::seconds kUpdateHttpWait{60};
// Limit on the manifest request as a whole: a server dripping a byte just
// inside each wait would otherwise hold the checker for months.
inline constexpr std::chrono::minutes kManifestTotalLimit{5};

// What a cycle needs from the world.
struct UpdateCheckInputs {
  std::string origin;               // active server origin; also the trusted download origin
  std::string_view trust_pem;       // roots for the HTTP client
  std::string_view public_key_text; // release public key text
  std::optional<std::string> appimage_env;  // APPIMAGE as read for this cycle
  // The cycle's time limits; the checker thread uses these constants. The
  // manifest request has its total limit and no minimum rate, so a slow but
  // steady manifest is read within it. The download has no total limit, but
  // a body slower than kMinDownloadBytesPerSecond over one `http_wait`
  // window fails as a stall.
  std::chrono::milliseconds http_wait = kUpdateHttpWait;
  std::chrono::milliseconds manifest_limit = kManifestTotalLimit;
};

// What the checker thread keeps between cycles.
struct UpdateCheckerMemory {
  std::optional<std::string> downloaded_version;  // version of the last successful download
};

struct UpdateCycleResult {
  std::optional<UpdateReport> report;  // absent when the check itself failed
  // Console lines to write to standard error, without the line feed:
  // "Kestrova update check: ..." or "Kestrova update: ...".
  std::vector<std::string> console_lines;
};

// One check cycle: GET origin + "/api/version" (no redirects, the inputs'
// limits, at most kMaxManifestBytes), verify, compose the status and, for a newer
// version not yet downloaded, download and verify it into a new update directory
// beside the AppImage. Updates `memory` after a successful download.
UpdateCycleResult run_update_cycle(const UpdateCheckInputs& inputs, UpdateCheckerMemory& memory);

// Hands a report to the main thread; false when the event loop is gone.
using UpdatePoster = std::function<bool(UpdateReport)>;

// What the checker thread is started with. The thread owns its copy.
struct UpdateCheckerSettings {
  std::string origin;           // active server origin
  std::string trust_pem;        // roots for the HTTP client
  std::string public_key_text;  // release public key text
  std::chrono::milliseconds interval = kCheckInterval;
};

// Starts the checker thread (detached): it cleans stale update directories,
// runs a cycle at once and then one every `interval` after the end of the
// last one, reading APPIMAGE afresh each time, writes each console line to
// standard error and posts every report. It ends when posting fails.
Status start_update_checker(UpdateCheckerSettings settings, UpdatePoster poster);
// The same with the build's trust list and release key, every kCheckInterval.
// `origin` is the active server origin.
Status start_update_checker(std::string origin, UpdatePoster poster);

}  // namespace kestrova

// The background update check: fetch and verify the signed manifest, decide
// whether a newer or required version exists, and download and verify the new
// AppImage into an update directory beside the running one.
//
// run_update_cycle() is one whole check cycle as a function of its inputs; the
// checker thread only repeats it every kCheckInterval and posts each report.
// Nothing here installs anything or touches the shell's state.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "platform/fd_io.h"
#include "platform/json.h"
#include "update/manifest.h"

namespace kestrova {

// Update directories are named this prefix plus six random letters and digits.
inline constexpr std::string_view kUpdateDirPrefix = ".kestrova-desk-update-";
inline constexpr std::uint64_t kMaxManifestBytes = 262144;
inline constexpr std::chrono::seconds kCheckInterval{1800};
inline constexpr std::chrono::seconds kStaleUpdateAge{86400};

// {"app":{},"current_version":"0.4.0","miner":{}}: the status before any check.
Json initial_update_status();

// What a successful check posts to the main thread.
struct UpdateReport {
  Json status;                                        // the update status object
  std::optional<std::filesystem::path> ready_dir;     // a just-filled, verified update directory
};

// The value of APPIMAGE in this process's environment (raw bytes), if it
// names this program's AppImage (own_appimage with APPDIR and the running
// executable).
std::optional<std::string> appimage_from_environment();

// `appimage` unless it belongs to another program. The AppImage runtime sets
// APPIMAGE and APPDIR for the program it starts, and every child inherits
// both: when `appdir` is set and `executable` does not lie inside it (both
// resolved), the APPIMAGE is another program's and the answer is none.
// Without `appdir` it is `appimage` as given.
std::optional<std::string> own_appimage(const std::optional<std::string>& appimage,
                                        const std::optional<std::string>& appdir,
                                        const std::filesystem::path& executable);

// The canonical path of the running AppImage named by `appimage_env` (the
// APPIMAGE value): it must resolve to a regular file whose extension is
// exactly "AppImage". Errors: "Not running as an AppImage", or the operating
// system's message when the path cannot be resolved.
Result<std::filesystem::path> current_appimage(const std::optional<std::string>& appimage_env);
// The same for this process's own environment.
Result<std::filesystem::path> current_appimage();

// Whether the file has the artifact's size and SHA-256 (any case). Open, stat
// and read failures are errors, not false.
Result<bool> file_matches(const std::filesystem::path& file, const Artifact& artifact);

// Reads `fd` from its position to the end in kReadChunkSize pieces (the file
// hash of platform/crypto), hands each piece to `copy` when one is given (its
// error ends the read), and answers whether the bytes read had the artifact's
// size and SHA-256 (any case).
Result<bool> stream_matches(int fd, const Artifact& artifact, const ChunkSink& copy = nullptr);

// Removes update directories in `dir` that are 24 hours old or more at `now`,
// except the newest one holding "previous.AppImage" or "previous.exe".
// Symbolic links never count; every error is ignored.
void clean_stale_update_dirs(const std::filesystem::path& dir,
                             std::chrono::system_clock::time_point now);
// The same for the parent directory of the running AppImage; silently does
// nothing when there is none.
void clean_stale_updates(const std::optional<std::string>& appimage_env,
                         std::chrono::system_clock::time_point now);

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
  // download has no total limit, but a body slower than
  // kMinDownloadBytesPerSecond over one `http_wait` window fails as a stall.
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

// Update directories: the private folders beside the running AppImage that a
// download fills and an install empties. Here are their name and the sweep
// that removes the ones left behind; it only ever removes such directories,
// and keeps the newest one that can still undo an install.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova {

// Update directories are named this prefix plus six random letters and digits.
inline constexpr std::string_view kUpdateDirPrefix = ".kestrova-desk-update-";
inline constexpr std::chrono::seconds kStaleUpdateAge{86400};

// Removes update directories in `dir` that are 24 hours old or more at `now`,
// except the newest one holding "previous.AppImage" or "previous.exe".
// Symbolic links never count; every error is ignored.
void clean_stale_update_dirs(const std::filesystem::path& dir,
                             std::chrono::system_clock::time_point now);
// The same for the parent directory of the running AppImage; silently does
// nothing when there is none.
void clean_stale_updates(const std::optional<std::string>& appimage_env,
                         std::chrono::system_clock::time_point now);

}  // namespace kestrova

// Finding the running AppImage: the file an update replaces and the folder
// update directories are made in. Only the AppImage the runtime started for
// this very program counts; a lookup never changes anything on disk.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/error.h"

namespace kestrova {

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

}  // namespace kestrova

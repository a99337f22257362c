#include "update/appimage.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace kestrova {
namespace {

// The text after the last "." of the file name; none when the only "." is the
// first character.
bool has_appimage_extension(const std::string& name) {
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  return name.compare(dot + 1, std::string::npos, "AppImage") == 0;
}

}  // namespace

std::optional<std::string> own_appimage(const std::optional<std::string>& appimage,
                                        const std::optional<std::string>& appdir,
                                        const std::filesystem::path& executable) {
  if (!appimage || !appdir) return appimage;
  std::error_code ec;
  const std::filesystem::path root = std::filesystem::canonical(*appdir, ec);
  if (ec) return std::nullopt;
  const std::filesystem::path exe = std::filesystem::canonical(executable, ec);
  if (ec) return std::nullopt;
  // Inside means below it, compared by whole path components.
  auto [root_end, exe_at] = std::mismatch(root.begin(), root.end(), exe.begin(), exe.end());
  if (root_end != root.end() || exe_at == exe.end()) return std::nullopt;
  return appimage;
}

std::optional<std::string> appimage_from_environment() {
  auto variable = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
  return own_appimage(variable("APPIMAGE"), variable("APPDIR"), "/proc/self/exe");
}

Result<std::filesystem::path> current_appimage(const std::optional<std::string>& appimage_env) {
  if (!appimage_env) return Error("Not running as an AppImage");
  char resolved[PATH_MAX];
  if (::realpath(appimage_env->c_str(), resolved) == nullptr)
    return Error::os(*appimage_env, errno);
  std::filesystem::path path(resolved);
  struct stat st;
  if (::stat(resolved, &st) != 0 || !S_ISREG(st.st_mode) ||
      !has_appimage_extension(path.filename().string()))
    return Error("Not running as an AppImage");
  return path;
}

Result<std::filesystem::path> current_appimage() {
  return current_appimage(appimage_from_environment());
}

}  // namespace kestrova

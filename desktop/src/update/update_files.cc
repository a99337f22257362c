// The file side of updates: finding the running AppImage, testing a file
// against an artifact, and removing stale update directories.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "platform/crypto.h"
#include "platform/text.h"
#include "platform/unique_fd.h"
#include "update/update_checker.h"

namespace kestrova {
namespace {

// The text after the last "." of the file name; none when the only "." is the
// first character.
bool has_appimage_extension(const std::string& name) {
  // The match is exact and case-sensitive: "Kestrova.AppImage" passes, while ".AppImage" (dot at
  // 0), "Kestrova.appimage" and "Kestrova.AppImage.old" do not.
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  return name.compare(dot + 1, std::string::npos, "AppImage") == 0;
}

std::chrono::system_clock::time_point to_time_point(const struct timespec& ts) {
  using namespace std::chrono;
  return system_clock::time_point(
      duration_cast<system_clock::duration>(seconds(ts.tv_sec) + nanoseconds(ts.tv_nsec)));
}

// stat follows links here, so a symbolic link to a regular file counts as a previous app too.
bool holds_previous_app(const std::filesystem::path& dir) {
  for (const char* name : {"previous.exe", "previous.AppImage"}) {
    struct stat st;
    if (::stat((dir / name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) return true;
  }
  return false;
}

}  // namespace

// Both variables are inherited by child processes, so a program launched from some other AppImage
// can see that one's values. With APPDIR set, the path is accepted only if the executable lies
// inside that directory; a path that cannot be resolved gives none. Without APPDIR there is
// nothing to compare and the value passes through unchanged.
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
  // With root /tmp/a, the executable /tmp/a/usr/bin/x uses up the whole root and has components
  // left, so it passes. /tmp/ab/x differs at "ab", and /tmp/a itself has nothing left.
  if (root_end != root.end() || exe_at == exe.end()) return std::nullopt;
  return appimage;
}

std::optional<std::string> appimage_from_environment() {
  auto variable = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
  // A variable that is set but empty still counts as set. The /proc link leads to the running
  // binary once own_appimage resolves it.
  return own_appimage(variable("APPIMAGE"), variable("APPDIR"), "/proc/self/exe");
}

// Links are resolved first, so the parent folder that callers work in is the real file's, not the
// link's. The extension is tested on the resolved name as well: a link called "kestrova" to
// Kestrova.AppImage is accepted.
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

// False means the file was read and differs; an error means it could not be examined. Size and
// digest come from one descriptor, so both describe the same file even if the path is replaced
// meanwhile. A wrong size skips the hashing.
Result<bool> file_matches(const std::filesystem::path& file, const Artifact& artifact) {
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return Error::os(file, errno);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return Error::os(file, errno);
  if (static_cast<std::uint64_t>(st.st_size) != artifact.size) return false;
  return stream_matches(fd.get(), artifact);
}

// Pieces reach `copy` before the digest is known, so a caller must discard what it copied when the
// result is false or an error. The length is counted from the bytes read, not taken from file
// metadata.
Result<bool> stream_matches(int fd, const Artifact& artifact, const ChunkSink& copy) {
  std::uint64_t total = 0;
  auto digest = sha256_fd_hex(fd, [&](std::string_view piece) -> Status {
    total += piece.size();
    return copy ? copy(piece) : Status::Ok();
  });
  if (!digest) return digest.error();
  return total == artifact.size && *digest == ascii_lower(artifact.sha256);
}

// Candidates are gathered before anything is deleted, so the folder does not change under the
// iterator.
void clean_stale_update_dirs(const std::filesystem::path& dir,
                             std::chrono::system_clock::time_point now) {
  struct Candidate {
    std::filesystem::path path;
    std::chrono::system_clock::time_point mtime;
  };
  std::vector<Candidate> candidates;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const auto& path = it->path();
    if (!path.filename().string().starts_with(kUpdateDirPrefix)) continue;
    struct stat st;
    // lstat: a symbolic link is not followed and never counts.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    candidates.push_back({path, to_time_point(st.st_mtim)});
  }
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.mtime > b.mtime; });
  // With the newest first, this finds the latest directory holding a previous app, which stays
  // whatever its age. Given A (newest, none), B and C (both holding one), B is kept, and A and C
  // go once old enough. If none holds one, kept is end() and protects nothing.
  auto kept = std::find_if(candidates.begin(), candidates.end(),
                           [](const Candidate& c) { return holds_previous_app(c.path); });
  for (auto c = candidates.begin(); c != candidates.end(); ++c) {
    if (c == kept) continue;
    if (now - c->mtime < kStaleUpdateAge) continue;  // recent, or in the future
    // A failed removal is ignored and the loop goes on to the next directory.
    std::filesystem::remove_all(c->path, ec);
  }
}

void clean_stale_updates(const std::optional<std::string>& appimage_env,
                         std::chrono::system_clock::time_point now) {
  auto appimage = current_appimage(appimage_env);
  if (!appimage || !appimage->has_parent_path()) return;
  clean_stale_update_dirs(appimage->parent_path(), now);
}

}  // namespace kestrova

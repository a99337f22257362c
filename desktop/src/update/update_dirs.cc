/*
 * Sweeps old update directories from the folder that holds the running AppImage. Matching
 * directories are collected first, sorted newest first, and only then removed, because the one to
 * spare can be chosen only once all are known. Age is judged by each directory's own modification
 * time.
 */
#include "update/update_dirs.h"

#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "update/appimage.h"

namespace kestrova {
namespace {

std::chrono::system_clock::time_point to_time_point(const struct timespec& ts) {
  using namespace std::chrono;
  // The cast is needed because the clock's tick may be coarser than a nanosecond.
  return system_clock::time_point(
      duration_cast<system_clock::duration>(seconds(ts.tv_sec) + nanoseconds(ts.tv_nsec)));
}

bool holds_previous_app(const std::filesystem::path& dir) {
  for (const char* name : {"previous.exe", "previous.AppImage"}) {
    struct stat st;
    // A directory or other non-regular entry under either name does not count.
    if (::stat((dir / name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) return true;
  }
  return false;
}

}  // namespace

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
  // With the newest first, the first match is the newest. Given directories aged 30 and 50 hours
  // that both hold a previous app, the first is kept and the second removed. With no match this is
  // `end()`, and nothing is spared on this ground.
  auto kept = std::find_if(candidates.begin(), candidates.end(),
                           [](const Candidate& c) { return holds_previous_app(c.path); });
  for (auto c = candidates.begin(); c != candidates.end(); ++c) {
    if (c == kept) continue;
    // A future time gives a negative age, which is below the limit; an age of exactly 24 hours is
    // not.
    if (now - c->mtime < kStaleUpdateAge) continue;  // recent, or in the future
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

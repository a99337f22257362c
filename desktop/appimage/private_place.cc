/*
 * Makes, holds and removes the temporary directories of a run. create first sweeps abandoned
 * directories of the same kind from the root, then makes a new one, opens it and takes an
 * exclusive lock through that descriptor; the object keeps path, descriptor and kind together
 * until remove runs. The lock is what another process's sweep tests, so the descriptor has to stay
 * open as long as the directory is in use. An empty path marks an object that owns nothing.
 */
#include "appimage/private_place.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>

namespace kestrova::appimage {
namespace {

constexpr std::time_t kAbandonedAfterSeconds = 60;

bool has_place_name(const std::string& name, const std::string& prefix) {
  // For a mount point, a match is ".kestrova-mount-" followed by exactly six ASCII letters or
  // digits; another length or character leaves the entry alone.
  if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) return false;
  for (std::size_t i = prefix.size(); i < name.size(); ++i) {
    const char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
  }
  return true;
}

void sweep(const std::filesystem::path& root, PlaceKind kind) {
  const std::string prefix = place_prefix(kind);
  DIR* dir = ::opendir(root.c_str());
  if (dir == nullptr) return;
  const std::time_t now = std::time(nullptr);
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (!has_place_name(name, prefix)) continue;
    UniqueFd fd(::openat(::dirfd(dir), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st;
    if (!fd || ::fstat(fd.get(), &st) != 0 || st.st_uid != ::geteuid()) continue;
    if (now - st.st_mtime < kAbandonedAfterSeconds) continue;
    // LOCK_NB makes a held lock fail at once instead of blocking this run until the other owner
    // ends.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
    if (kind == PlaceKind::kMountPoint) {
      (void)::unlinkat(::dirfd(dir), name.c_str(), AT_REMOVEDIR);
    } else {
      std::error_code ignored;
      std::filesystem::remove_all(root / name, ignored);
    }
  }
  ::closedir(dir);
}

}  // namespace

std::string place_prefix(PlaceKind kind) {
  return kind == PlaceKind::kMountPoint ? ".kestrova-mount-" : ".kestrova-run-";
}

std::filesystem::path temp_root() {
  const char* dir = std::getenv("TMPDIR");
  std::filesystem::path root = dir != nullptr && *dir != '\0' ? std::filesystem::path(dir) : "/tmp";
  // Absolute and without links, as APPDIR is handed on.
  std::error_code ec;
  std::filesystem::path resolved = std::filesystem::weakly_canonical(std::filesystem::absolute(root, ec), ec);
  return ec ? root : resolved;
}

Result<PrivatePlace> PrivatePlace::create(const std::filesystem::path& root, PlaceKind kind) {
  sweep(root, kind);
  Result<TempDir> made = TempDir::create(root, 0700, place_prefix(kind));
  if (!made.ok()) return made.error();
  // From here the directory is this owner's to remove, the way its kind is removed.
  std::filesystem::path path = made->release();
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  // The object exists before the checks below, so when one fails its destructor removes the
  // directory; release() has already taken that duty from the TempDir.
  PrivatePlace place(path, std::move(fd), kind);
  if (!place.fd_ || ::fchmod(place.fd_.get(), 0700) != 0 || ::flock(place.fd_.get(), LOCK_EX) != 0)
    return Error::os(path, errno);
  return place;
}

PrivatePlace& PrivatePlace::operator=(PrivatePlace&& other) noexcept {
  if (this != &other) {
    remove();
    path_ = std::move(other.path_);
    fd_ = std::move(other.fd_);
    kind_ = other.kind_;
    // The emptied path keeps the other object's destructor from removing the directory that now
    // belongs here.
    other.path_.clear();
  }
  return *this;
}

PrivatePlace::~PrivatePlace() { remove(); }

void PrivatePlace::remove() {
  if (path_.empty()) return;
  if (kind_ == PlaceKind::kMountPoint) {
    (void)::rmdir(path_.c_str());
  } else {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  path_.clear();
  fd_.reset();
}

}  // namespace kestrova::appimage

// Private directories for a run, under $TMPDIR (or /tmp): a mount point or
// an extraction, mode 0700, with a random name, held under an exclusive
// flock(2) for as long as their owner lives.
//
// A runtime killed before it could remove its directory leaves it behind;
// the next run of the same user removes such directories: those with the
// runtime's name whose lock nobody holds and that are older than a minute
// (so a directory another runtime has just made and not yet locked is never
// taken). A mount point is only ever removed with rmdir(2), so a mount still
// on it (or anything else in it) keeps it.
#pragma once

#include <filesystem>
#include <string>
#include <utility>

#include "platform/error.h"
#include "platform/temp_files.h"
#include "platform/unique_fd.h"

namespace kestrova::appimage {

enum class PlaceKind { kMountPoint, kExtraction };

// $TMPDIR when set and not empty, else /tmp; made absolute and resolved.
std::filesystem::path temp_root();

class PrivatePlace {
 public:
  // Sweeps what killed runs left in `root` (see above), then makes a new one.
  static Result<PrivatePlace> create(const std::filesystem::path& root, PlaceKind kind);
  PrivatePlace(PrivatePlace&& other) noexcept
      : path_(std::exchange(other.path_, {})), fd_(std::move(other.fd_)), kind_(other.kind_) {}
  PrivatePlace& operator=(PrivatePlace&&) noexcept;
  // Removes the directory: rmdir for a mount point, with its contents for
  // an extraction.
  ~PrivatePlace();

  const std::filesystem::path& path() const { return path_; }
  // The directory itself, opened before anything was mounted on it.
  int fd() const { return fd_.get(); }

 private:
  PrivatePlace(std::filesystem::path path, UniqueFd fd, PlaceKind kind)
      : path_(std::move(path)), fd_(std::move(fd)), kind_(kind) {}
  void remove();
  std::filesystem::path path_;
  UniqueFd fd_;
  PlaceKind kind_ = PlaceKind::kExtraction;
};

// The name prefix of each kind's directories.
std::string place_prefix(PlaceKind kind);

}  // namespace kestrova::appimage

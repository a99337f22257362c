// The AppImage this runtime runs from, and the SquashFS image inside it.
//
// The file is opened once through /proc/self/exe, so the image stays
// readable even when the file at its path is replaced while the program runs
// (as the self-updater does). The image starts where the runtime's ELF file
// ends; opening it checks the runtime's magic bytes, the SquashFS
// superblock, that the file holds the whole image (a file cut short is named
// as such) and that the root directory reads, so a damaged file is one clear
// error before anything is mounted or written.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "appimage/squashfs.h"
#include "platform/error.h"
#include "platform/unique_fd.h"

namespace kestrova::appimage {

struct AppImageFile {
  UniqueFd fd;
  // Canonical absolute path of the file (what /proc/self/exe names).
  std::filesystem::path path;
  std::uint64_t size = 0;
  // Where the image starts: the end of the runtime's ELF file.
  std::uint64_t offset = 0;
};

// The running program's file and its layout; an error when it is not an
// ELF file carrying the magic bytes.
Result<AppImageFile> open_running_appimage();

class SquashfsImage {
 public:
  // Reads the image's superblock and tables from `file` (which must outlive
  // the image) and checks it as above.
  static Result<SquashfsImage> open(const AppImageFile& file);
  SquashfsImage(SquashfsImage&&) noexcept = default;
  SquashfsImage& operator=(SquashfsImage&&) noexcept = default;
  ~SquashfsImage() = default;

  sqfs* fs() const { return &ll_->fs; }
  // The reader with its FUSE inode table, for the mount.
  sqfs_ll* ll() const { return ll_.get(); }
  const sqfs_inode& root() const { return root_; }

 private:
  struct Free {
    void operator()(sqfs_ll* ll) const;
  };
  explicit SquashfsImage(std::unique_ptr<sqfs_ll, Free> ll) : ll_(std::move(ll)) {}
  std::unique_ptr<sqfs_ll, Free> ll_;
  sqfs_inode root_{};
};

}  // namespace kestrova::appimage

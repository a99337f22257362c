// Temporary files and directories with random names, created exclusively and
// deleted by their owner unless kept.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

#include "platform/error.h"
#include "platform/unique_fd.h"

namespace kestrova {

// Random names tried before creating a temporary file gives up.
inline constexpr int kTempNameAttempts = 100;

// A file named `prefix` + six random letters and digits in `dir`, created with
// O_EXCL (another name is tried on a clash, up to kTempNameAttempts times) and
// opened read-write; write to it through fd() (platform/fd_io.h). Dropping it
// closes and deletes it unless persist_as() succeeded or release() was called.
class TempFile {
 public:
  static Result<TempFile> create(const std::filesystem::path& dir, mode_t mode = 0600,
                                 const std::string& prefix = ".tmp");
  TempFile(TempFile&&) noexcept;
  TempFile& operator=(TempFile&&) noexcept;
  ~TempFile();

  int fd() const { return fd_.get(); }
  const std::filesystem::path& path() const { return path_; }
  // fsync() of the file.
  Status sync();
  // Closes the descriptor and renames the file to `target` (replacing it).
  // After success the file is no longer owned.
  Status persist_as(const std::filesystem::path& target);
  // Gives up ownership: the file stays; the descriptor is closed.
  void release();

 private:
  TempFile(UniqueFd fd, std::filesystem::path path) : fd_(std::move(fd)), path_(std::move(path)) {}
  void discard();
  UniqueFd fd_;
  std::filesystem::path path_;
  bool owned_ = true;
};

// A directory named `prefix` + six random letters and digits in `dir` (mode
// before the umask as given); another name is tried on a clash, up to
// `attempts` times. Dropping it removes it with everything inside unless
// release() was called.
class TempDir {
 public:
  static Result<TempDir> create(const std::filesystem::path& dir, mode_t mode = 0777,
                                const std::string& prefix = ".tmp",
                                int attempts = kTempNameAttempts);
  TempDir(TempDir&&) noexcept;
  TempDir& operator=(TempDir&&) noexcept;
  ~TempDir();

  const std::filesystem::path& path() const { return path_; }
  // Keeps the directory on disk and returns its path.
  std::filesystem::path release();

 private:
  explicit TempDir(std::filesystem::path path) : path_(std::move(path)) {}
  void discard();
  std::filesystem::path path_;
  bool owned_ = true;
};

// Whether `name` is exactly ".tmp" followed by six ASCII letters or digits.
bool is_temp_name(const std::string& name);

enum class TempKind { kFile, kDirectory };

// Removes what an owner killed before it could drop its TempFile or TempDir
// left in `dir`: every entry with a temporary name (is_temp_name) that is
// itself a regular file (kFile) or a directory (kDirectory), with its
// contents. A symbolic link is never followed and never removed. Errors are
// ignored. Only safe while nothing else can be using such entries.
void remove_leftover_temps(const std::filesystem::path& dir, TempKind kind);

}  // namespace kestrova

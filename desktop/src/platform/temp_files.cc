/*
 * Creates randomly named files and directories and ties their removal to the lifetime of a
 * TempFile or TempDir. Each object carries an `owned_` flag: moving transfers it, persist_as() and
 * release() clear it, and discard() deletes from disk only while it is set. For owners that were
 * killed before their destructors ran, remove_leftover_temps() later finds the entries by the
 * shape of their names.
 */
#include "platform/temp_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/random_name.h"

namespace kestrova {
namespace {
// Used both to create names and to recognise them in is_temp_name(). Changing it makes leftovers
// with the old length invisible to the clean-up.
constexpr std::size_t kRandomLength = 6;

Error names_exhausted() { return Error("too many temporary files exist"); }
}  // namespace

Result<TempFile> TempFile::create(const std::filesystem::path& dir, mode_t mode,
                                  const std::string& prefix) {
  for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
    auto path = dir / (prefix + random_alnum(kRandomLength));
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) return TempFile(UniqueFd(fd), std::move(path));
    // Only a taken name is worth another try; a missing folder or a denied permission would fail
    // the same way each time.
    if (errno != EEXIST) return Error::os(path, errno);
  }
  return names_exhausted();
}

TempFile::TempFile(TempFile&& other) noexcept
    : fd_(std::move(other.fd_)), path_(std::move(other.path_)), owned_(other.owned_) {
  // Two owners of one path would mean the moved-from object deletes the file under the new one.
  other.owned_ = false;
}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
  if (this != &other) {
    // The file held until now is closed and deleted first. The self-assignment check above keeps
    // this from deleting the very file being assigned.
    discard();
    fd_ = std::move(other.fd_);
    path_ = std::move(other.path_);
    owned_ = std::exchange(other.owned_, false);
  }
  return *this;
}

TempFile::~TempFile() { discard(); }

void TempFile::discard() {
  fd_.reset();
  if (owned_ && !path_.empty()) ::unlink(path_.c_str());
  owned_ = false;
}

Status TempFile::sync() {
  if (::fsync(fd_.get()) != 0) return Error::os(path_, errno);
  return Status::Ok();
}

// The descriptor is closed even when the rename fails, so sync() has to come before this. On
// failure, such as a target on another file system, ownership stays and the destructor deletes the
// temporary file.
Status TempFile::persist_as(const std::filesystem::path& target) {
  fd_.reset();
  if (::rename(path_.c_str(), target.c_str()) != 0) return Error::os(target, errno);
  owned_ = false;
  return Status::Ok();
}

void TempFile::release() {
  fd_.reset();
  owned_ = false;
}

Result<TempDir> TempDir::create(const std::filesystem::path& dir, mode_t mode,
                                const std::string& prefix, int attempts) {
  for (int attempt = 0; attempt < attempts; ++attempt) {
    auto path = dir / (prefix + random_alnum(kRandomLength));
    if (::mkdir(path.c_str(), mode) == 0) return TempDir(std::move(path));
    if (errno != EEXIST) return Error::os(path, errno);
  }
  return names_exhausted();
}

TempDir::TempDir(TempDir&& other) noexcept
    : path_(std::move(other.path_)), owned_(std::exchange(other.owned_, false)) {}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  if (this != &other) {
    discard();
    path_ = std::move(other.path_);
    owned_ = std::exchange(other.owned_, false);
  }
  return *this;
}

TempDir::~TempDir() { discard(); }

void TempDir::discard() {
  if (owned_ && !path_.empty()) {
    std::error_code ignored;
    // A symbolic link inside is removed as a link; what it points to stays.
    std::filesystem::remove_all(path_, ignored);
  }
  owned_ = false;
}

std::filesystem::path TempDir::release() {
  owned_ = false;
  // The path is copied out, not moved, so path() still answers afterwards.
  return path_;
}

bool is_temp_name(const std::string& name) {
  // ".tmpAb3xY9" has the required 10 characters. Entries created with another prefix do not match,
  // so the clean-up leaves them alone.
  if (name.size() != 4 + kRandomLength || name.compare(0, 4, ".tmp") != 0) return false;
  for (std::size_t i = 4; i < name.size(); ++i) {
    char c = name[i];
    // Spelled out instead of using isalnum(), whose answer depends on the locale.
    bool alnum = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (!alnum) return false;
  }
  return true;
}

void remove_leftover_temps(const std::filesystem::path& dir, TempKind kind) {
  const auto wanted =
      kind == TempKind::kFile ? std::filesystem::file_type::regular : std::filesystem::file_type::directory;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  // A folder that does not exist or cannot be read has nothing to clean up here.
  if (ec) return;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    if (!is_temp_name(it->path().filename().string())) continue;
    // symlink_status: the entry's own type; a link is neither kind.
    std::error_code kind_ec;
    if (it->symlink_status(kind_ec).type() != wanted) continue;
    std::error_code ignored;
    std::filesystem::remove_all(it->path(), ignored);
  }
}

}  // namespace kestrova

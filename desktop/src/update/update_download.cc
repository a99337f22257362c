#include "update/update_download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/random_name.h"
#include "platform/unique_fd.h"
#include "update/update_checker.h"

namespace kestrova {
namespace {

constexpr int kDirNameAttempts = 65536;
constexpr std::size_t kDirRandomLength = 6;

// Removes the update directory with its contents unless released.
class UpdateDirGuard {
 public:
  explicit UpdateDirGuard(std::filesystem::path path) : path_(std::move(path)) {}
  UpdateDirGuard(const UpdateDirGuard&) = delete;
  UpdateDirGuard& operator=(const UpdateDirGuard&) = delete;
  ~UpdateDirGuard() {
    if (owned_) {
      std::error_code ec;
      std::filesystem::remove_all(path_, ec);
    }
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path release() {
    owned_ = false;
    return path_;
  }

 private:
  std::filesystem::path path_;
  bool owned_ = true;
};

Result<std::filesystem::path> make_update_dir(const std::filesystem::path& parent) {
  for (int attempt = 0; attempt < kDirNameAttempts; ++attempt) {
    auto path = parent / (std::string(kUpdateDirPrefix) + random_alnum(kDirRandomLength));
    // Private: what waits here is installed later by path.
    if (::mkdir(path.c_str(), 0700) == 0) return path;
    if (errno != EEXIST) return Error::from_errno(errno);
  }
  return Error("too many temporary files exist");
}

Status write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::from_errno(errno);
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return Status::Ok();
}

Status sync_and_close(UniqueFd& fd) {
  if (::fsync(fd.get()) != 0) return Error::from_errno(errno);
  if (::close(fd.release()) != 0) return Error::from_errno(errno);
  return Status::Ok();
}

}  // namespace

Result<std::filesystem::path> download_update(HttpClient& client, const Release& release,
                                              std::string_view origin,
                                              const std::optional<std::string>& appimage_env,
                                              std::string_view manifest_bytes) {
  auto artifact = select_artifact(release, origin);
  if (!artifact) return artifact.error();
  auto appimage = current_appimage(appimage_env);
  if (!appimage) return appimage.error();
  if (!appimage->has_parent_path()) return Error("No app directory");
  auto made = make_update_dir(appimage->parent_path());
  if (!made) return made.error();
  UpdateDirGuard dir(std::move(*made));

  const auto candidate_path = dir.path() / "candidate";
  UniqueFd candidate;
  std::optional<Error> create_error;
  std::uint64_t written = 0;
  // The file is made only once the answer is known to be a 200.
  auto want_body = [&](long status) {
    if (status != 200) return false;
    candidate.reset(::open(candidate_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!candidate) {
      create_error = Error::from_errno(errno);
      return false;
    }
    return true;
  };
  auto sink = [&](std::string_view piece) -> Status {
    if (Status s = write_all(candidate.get(), piece.data(), piece.size()); !s) return s;
    written += piece.size();
    return Status::Ok();
  };
  auto response = client.get(artifact->url, artifact->size + 1, sink, want_body);
  if (!response) return response.error().error;
  if (response->status != 200) return Error("Update download unavailable");
  if (create_error) return *create_error;
  if (Status s = sync_and_close(candidate); !s) return s.error();
  if (written != artifact->size) return Error("Update hash mismatch");
  auto matches = file_matches(candidate_path, *artifact);
  if (!matches) return matches.error();
  if (!*matches) return Error("Update hash mismatch");

  UniqueFd manifest(::open((dir.path() / "release.json").c_str(),
                           O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!manifest) return Error::from_errno(errno);
  if (Status s = write_all(manifest.get(), manifest_bytes.data(), manifest_bytes.size()); !s)
    return s.error();
  if (Status s = sync_and_close(manifest); !s) return s.error();
  return dir.release();
}

}  // namespace kestrova

/*
 * Streams the artifact into a new directory beside the AppImage and returns that directory's path
 * once its content has passed. Two callbacks share the descriptor: one opens the file on a 200,
 * the other writes each piece, counts it and feeds the head check. The file is flushed and closed
 * before it is opened again by path and hashed. The manifest comes last, so release.json exists
 * only beside a candidate that passed.
 */
#include "update/update_download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fd_io.h"
#include "platform/temp_files.h"
#include "platform/unique_fd.h"
#include "update/appimage.h"
#include "update/artifact_check.h"
#include "update/update_dirs.h"

namespace kestrova {
namespace {

constexpr int kDirNameAttempts = 65536;

// release() gives up the descriptor before close, so a failed close is reported and the UniqueFd
// does not close the same number again.
Status sync_and_close(UniqueFd& fd, const std::filesystem::path& path) {
  if (::fsync(fd.get()) != 0) return Error::os(path, errno);
  if (::close(fd.release()) != 0) return Error::os(path, errno);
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
  // Private: what waits here is installed later by path. Removed with its
  // contents on any failure below.
  auto dir = TempDir::create(appimage->parent_path(), 0700, std::string(kUpdateDirPrefix),
                             kDirNameAttempts);
  if (!dir) return dir.error();

  const auto candidate_path = dir->path() / "candidate";
  UniqueFd candidate;
  std::optional<Error> create_error;
  std::uint64_t written = 0;
  HeadKeeper head;
  // The file is made only once the answer is known to be a 200.
  auto want_body = [&](long status) {
    if (status != 200) return false;
    candidate.reset(::open(candidate_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!candidate) {
      create_error = Error::os(candidate_path, errno);
      return false;
    }
    return true;
  };
  auto sink = [&](std::string_view piece) -> Status {
    if (Status s = write_all(candidate.get(), piece); !s) return s;
    written += piece.size();
    head.take(piece);
    return Status::Ok();
  };
  // For a size of 1000 the limit is 1001, so one surplus byte can still arrive and fail the length
  // comparison below.
  auto response = client.get(artifact->url, artifact->size + 1, sink, want_body);
  if (!response) return response.error().error;
  if (response->status != 200) return Error("Update download unavailable");
  // A failed open also makes want_body refuse the body, while the status is still 200. It has to
  // be reported here, before the empty descriptor reaches sync_and_close.
  if (create_error) return *create_error;
  if (Status s = sync_and_close(candidate, candidate_path); !s) return s.error();
  if (written != artifact->size) return Error("Update hash mismatch");
  auto matches = file_matches(candidate_path, *artifact);
  if (!matches) return matches.error();
  if (!*matches) return Error("Update hash mismatch");
  if (!is_appimage_head(head.head())) return Error("Update is not an AppImage");

  const auto manifest_path = dir->path() / "release.json";
  UniqueFd manifest(::open(manifest_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (!manifest) return Error::os(manifest_path, errno);
  if (Status s = write_all(manifest.get(), manifest_bytes); !s) return s.error();
  if (Status s = sync_and_close(manifest, manifest_path); !s) return s.error();
  // Ends the TempDir's ownership so the directory outlives this call.
  return dir->release();
}

}  // namespace kestrova

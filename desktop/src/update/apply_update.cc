#include "update/apply_update.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/build_config.h"
#include "platform/fd_io.h"
#include "platform/json.h"
#include "platform/temp_files.h"
#include "platform/unique_fd.h"
#include "platform/utf8.h"
#include "update/artifact_check.h"
#include "update/manifest.h"
#include "update/update_dirs.h"

namespace kestrova {
namespace {

Result<std::filesystem::path> resolve(const std::filesystem::path& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return Error::os(path, errno);
  return std::filesystem::path(resolved);
}

// Copies the regular file `from` to `to` with the source's permission bits.
// The copy is written under a temporary name and renamed into place, so an
// existing `to` (even a symbolic link) is replaced, never written through.
// A source that is not a regular file is the system's error for it.
Status copy_with_mode(const std::filesystem::path& from, const std::filesystem::path& to) {
  // O_NONBLOCK: opening a fifo must not wait for a writer.
  UniqueFd source(::open(from.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!source) return Error::os(from, errno);
  struct stat st;
  if (::fstat(source.get(), &st) != 0) return Error::os(from, errno);
  if (S_ISDIR(st.st_mode)) return Error::os(from, EISDIR);
  if (!S_ISREG(st.st_mode)) return Error::os(from, EINVAL);
  auto copy = TempFile::create(to.parent_path(), 0600, ".tmp");
  if (!copy) return copy.error();
  if (Status s = copy_fd(source.get(), copy->fd()); !s) return s;
  // fchmod sets the bits exactly, whatever the umask was at creation.
  if (::fchmod(copy->fd(), st.st_mode & 0777) != 0) return Error::os(copy->path(), errno);
  if (Status s = copy->sync(); !s) return s;
  return copy->persist_as(to);
}

// Step 8 through one descriptor: "candidate" is opened once, never through a
// symbolic link, and copied into a new private file beside it while it is
// hashed. That copy, which nobody else can have written, is what gets
// installed; its first bytes must be an AppImage's.
Result<TempFile> verified_copy(const std::filesystem::path& candidate, const Artifact& artifact) {
  UniqueFd source(::open(candidate.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!source) return Error::os(candidate, errno);
  struct stat st;
  if (::fstat(source.get(), &st) != 0) return Error::os(candidate, errno);
  if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != artifact.size)
    return Error("Update hash mismatch");
  auto copy = TempFile::create(candidate.parent_path(), 0600, ".tmp");
  if (!copy) return copy.error();
  HeadKeeper head;
  auto matches = stream_matches(source.get(), artifact, [&](std::string_view piece) {
    head.take(piece);
    return write_all(copy->fd(), piece);
  });
  if (!matches) return matches.error();
  if (!*matches) return Error("Update hash mismatch");
  if (!is_appimage_head(head.head())) return Error("Update is not an AppImage");
  return std::move(*copy);
}

// Puts the kept copy of the replaced file back after a failed verification.
Error restore_previous(Error failure, const std::filesystem::path& previous,
                       const std::filesystem::path& target) {
  if (Status restored = copy_with_mode(previous, target); !restored)
    return Error(failure.message(), restored.error());
  return failure;
}

}  // namespace

Status apply_update(const std::filesystem::path& dir_arg, const std::filesystem::path& target_arg,
                    std::string_view trusted_origin, std::string_view public_key_text,
                    const FileRenamer& rename_file) {
  // 1-4: both paths resolved, side by side, and the directory is ours by name.
  auto dir = resolve(dir_arg);
  if (!dir) return dir.error();
  auto target = resolve(target_arg);
  if (!target) return target.error();
  if (dir->parent_path() != target->parent_path()) return Error("Invalid target");
  const std::string dir_name = dir->filename().string();
  if (!is_valid_utf8(dir_name) || !dir_name.starts_with(kUpdateDirPrefix))
    return Error("Invalid target");

  // 5-8: the stored manifest, the version, the artifact and the file, from scratch.
  auto text = read_file(*dir / "release.json", kMaxManifestBytes);
  if (!text) return text.error();
  auto doc = parse_json_last_wins(*text);
  if (!doc) return doc.error();
  auto release = verify_release(*doc, public_key_text);
  if (!release) return release.error();
  auto running = parse_version(build::kVersion);
  if (!running) return running.error();
  if (!(release->version_number > *running)) return Error("Refusing downgrade");
  auto artifact = select_artifact(*release, trusted_origin);
  if (!artifact) return artifact.error();
  const auto candidate = *dir / "candidate";
  auto installing = verified_copy(candidate, *artifact);
  if (!installing) return installing.error();

  // 9-11: keep the old file, then swap the verified copy in by one rename.
  const auto previous = *dir / "previous.AppImage";
  if (Status s = copy_with_mode(*target, previous); !s) return s;
  if (::fchmod(installing->fd(), 0755) != 0) return Error::os(installing->path(), errno);
  if (Status s = installing->sync(); !s) return s;
  struct stat written;
  if (::fstat(installing->fd(), &written) != 0) return Error::os(installing->path(), errno);
  if (rename_file(installing->path(), *target) != 0) return Error::os(*target, errno);
  installing->release();

  // 12: what now sits at the target is the very file written and verified
  // above, and still has the artifact's bytes; otherwise the old file goes
  // back.
  struct stat now;
  if (::lstat(target->c_str(), &now) != 0)
    return restore_previous(Error::os(*target, errno), previous, *target);
  if (now.st_dev != written.st_dev || now.st_ino != written.st_ino)
    return restore_previous(Error("Installed update failed verification"), previous, *target);
  auto installed = file_matches(*target, *artifact);
  if (!installed) return restore_previous(installed.error(), previous, *target);
  if (!*installed)
    return restore_previous(Error("Installed update failed verification"), previous, *target);
  // The verified copy took its place; the download itself is no longer needed.
  ::unlink(candidate.c_str());
  return Status::Ok();
}

Status apply_update(const std::filesystem::path& dir, const std::filesystem::path& target,
                    std::string_view trusted_origin, std::string_view public_key_text) {
  return apply_update(dir, target, trusted_origin, public_key_text,
                      [](const std::filesystem::path& from, const std::filesystem::path& to) {
                        return ::rename(from.c_str(), to.c_str());
                      });
}

Status run_apply_update(const std::string& update_dir, const std::string& target) {
  return apply_update(update_dir, target, build::kPrimaryOrigin, build::kReleasePublicKey);
}

}  // namespace kestrova

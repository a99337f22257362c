#include "update/apply_update.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/build_config.h"
#include "platform/crypto.h"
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

// Whether the target is a regular file with the artifact's bytes. Anything
// else is no answer here: step 9 refuses it with the system's error.
Result<bool> already_installed(const std::filesystem::path& target, const Artifact& artifact) {
  // O_NONBLOCK: opening a fifo must not wait for a writer.
  UniqueFd fd(::open(target.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return Error::os(target, errno);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return Error::os(target, errno);
  if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != artifact.size) return false;
  return stream_matches(fd.get(), artifact);
}

// Whether the regular file `kept` has the same bytes as `target`.
Result<bool> same_bytes(const std::filesystem::path& kept, const struct stat& kept_st,
                        const std::filesystem::path& target) {
  struct stat target_st;
  if (::stat(target.c_str(), &target_st) != 0) return Error::os(target, errno);
  // What copying it would say (copy_with_mode); a fifo is never read.
  if (S_ISDIR(target_st.st_mode)) return Error::os(target, EISDIR);
  if (!S_ISREG(target_st.st_mode)) return Error::os(target, EINVAL);
  if (kept_st.st_size != target_st.st_size) return false;
  auto kept_digest = sha256_file_hex(kept);
  if (!kept_digest) return kept_digest.error();
  auto target_digest = sha256_file_hex(target);
  if (!target_digest) return target_digest.error();
  return *kept_digest == *target_digest;
}

// Step 9 never loses a kept copy: "previous.AppImage" is written over only
// when it is none (absent, or not a regular file) or already holds the
// target's bytes, as after a run that ended before its swap.
Status keep_previous(const std::filesystem::path& target, const std::filesystem::path& previous) {
  struct stat st;
  if (::lstat(previous.c_str(), &st) != 0) {
    if (errno != ENOENT) return Error::os(previous, errno);
  } else if (S_ISREG(st.st_mode)) {
    auto same = same_bytes(previous, st, target);
    if (!same) return same.error();
    if (!*same) return Error("Another version is kept as previous.AppImage");
  }
  return copy_with_mode(target, previous);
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

  // The copies a run killed before it could drop them left behind. (A run
  // at the same time, as the launch mode takes no lock, may lose its copy
  // here; it then fails before its swap.)
  remove_leftover_temps(*dir, TempKind::kFile);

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

  // A target that already is the update was installed by a run that ended
  // before it removed "candidate": only that removal is left, and the
  // replaced file is already kept.
  auto done = already_installed(*target, *artifact);
  if (!done) return done.error();
  if (*done) {
    ::unlink(candidate.c_str());
    return Status::Ok();
  }

  // 9-11: keep the old file, then swap the verified copy in by one rename.
  const auto previous = *dir / "previous.AppImage";
  if (Status s = keep_previous(*target, previous); !s) return s;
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

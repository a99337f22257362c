#include "update/apply_update.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/build_config.h"
#include "platform/json.h"
#include "platform/temp_files.h"
#include "platform/unique_fd.h"
#include "update/manifest.h"
#include "update/update_checker.h"

namespace kestrova {
namespace {

constexpr std::size_t kCopyBufferSize = 65536;

Result<std::filesystem::path> resolve(const std::filesystem::path& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return Error::from_errno(errno);
  return std::filesystem::path(resolved);
}

bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    std::size_t extra;
    char32_t cp;
    if (b < 0x80) {
      ++i;
      continue;
    } else if (b >= 0xC2 && b <= 0xDF) {
      extra = 1;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      extra = 2;
      cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      extra = 3;
      cp = b & 0x07;
    } else {
      return false;
    }
    if (i + extra >= s.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    // Overlong forms, surrogates and values above U+10FFFF.
    if ((extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += 1 + extra;
  }
  return true;
}

// Copies the regular file `from` to `to` with the source's permission bits.
// The copy is written under a temporary name and renamed into place, so an
// existing `to` (even a symbolic link) is replaced, never written through.
// A source that is not a regular file is the system's error for it.
Status copy_with_mode(const std::filesystem::path& from, const std::filesystem::path& to) {
  // O_NONBLOCK: opening a fifo must not wait for a writer.
  UniqueFd source(::open(from.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!source) return Error::from_errno(errno);
  struct stat st;
  if (::fstat(source.get(), &st) != 0) return Error::from_errno(errno);
  if (S_ISDIR(st.st_mode)) return Error::from_errno(EISDIR);
  if (!S_ISREG(st.st_mode)) return Error::from_errno(EINVAL);
  auto copy = TempFile::create(to.parent_path(), 0600, ".tmp");
  if (!copy) return copy.error();
  std::vector<char> buffer(kCopyBufferSize);
  while (true) {
    ssize_t n = ::read(source.get(), buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::from_errno(errno);
    }
    if (n == 0) break;
    if (Status s = copy->write_all(buffer.data(), static_cast<std::size_t>(n)); !s) return s;
  }
  // fchmod sets the bits exactly, whatever the umask was at creation.
  if (::fchmod(copy->fd(), st.st_mode & 07777) != 0) return Error::from_errno(errno);
  if (Status s = copy->sync(); !s) return s;
  return copy->persist_as(to);
}

// Step 8 through one descriptor: "candidate" is opened once, never through a
// symbolic link, and copied into a new private file beside it while it is
// hashed. That copy, which nobody else can have written, is what gets
// installed.
Result<TempFile> verified_copy(const std::filesystem::path& candidate, const Artifact& artifact) {
  UniqueFd source(::open(candidate.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!source) return Error::from_errno(errno);
  struct stat st;
  if (::fstat(source.get(), &st) != 0) return Error::from_errno(errno);
  if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != artifact.size)
    return Error("Update hash mismatch");
  auto copy = TempFile::create(candidate.parent_path(), 0600, ".tmp");
  if (!copy) return copy.error();
  auto matches = stream_matches(source.get(), artifact, [&](std::string_view piece) {
    return copy->write_all(piece.data(), piece.size());
  });
  if (!matches) return matches.error();
  if (!*matches) return Error("Update hash mismatch");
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
  if (::fchmod(installing->fd(), 0755) != 0) return Error::from_errno(errno);
  if (Status s = installing->sync(); !s) return s;
  struct stat written;
  if (::fstat(installing->fd(), &written) != 0) return Error::from_errno(errno);
  if (rename_file(installing->path(), *target) != 0) return Error::from_errno(errno);
  installing->release();

  // 12: what now sits at the target is the very file written and verified
  // above, and still has the artifact's bytes; otherwise the old file goes
  // back.
  struct stat now;
  if (::lstat(target->c_str(), &now) != 0)
    return restore_previous(Error::from_errno(errno), previous, *target);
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

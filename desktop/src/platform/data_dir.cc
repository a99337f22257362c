#include "platform/data_dir.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace kestrova {

Result<std::filesystem::path> data_dir() {
  std::filesystem::path base;
  if (const char* xdg = std::getenv("XDG_DATA_HOME")) {
    base = xdg;
  } else if (const char* home = std::getenv("HOME")) {
    base = std::filesystem::path(home) / ".local/share";
  } else {
    return Error(kMissingDataDir);
  }
  return base / "KestrovaDesk";
}

Status ensure_dir(const std::filesystem::path& path, mode_t mode) {
  std::error_code ec;
  // create_directories uses mode 0777 before the umask.
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return Error(ec.message());
  if (::mkdir(path.c_str(), mode) == 0) return Status::Ok();
  const int err = errno;
  if (err == EEXIST && std::filesystem::is_directory(path, ec)) return Status::Ok();
  return Error::os(path, err);
}

Status claim_own_dir(const std::filesystem::path& path) {
  struct stat link {};
  if (::lstat(path.c_str(), &link) != 0) return errno == ENOENT ? Status::Ok() : Error::os(path, errno);
  struct stat target = link;
  if (S_ISLNK(link.st_mode) && ::stat(path.c_str(), &target) != 0) return Error::os(path, errno);
  // Someone else's directory, started from a shared folder, could swap the
  // miner between its check and its launch.
  const uid_t self = ::geteuid();
  if (link.st_uid != self || target.st_uid != self) return Error(path.string() + " belongs to another user");
  if ((target.st_mode & (S_IWGRP | S_IWOTH)) != 0 &&
      ::chmod(path.c_str(), target.st_mode & 07777 & ~(S_IWGRP | S_IWOTH)) != 0) {
    return Error::os(path, errno);
  }
  return Status::Ok();
}

Result<InstanceLock> acquire_instance_lock(const char* name) {
  auto dir = data_dir();
  if (!dir) return dir.error();
  if (auto made = ensure_dir(*dir, 0700); !made) return made.error();
  for (const std::filesystem::path& own : {*dir, *dir / "miners"}) {
    if (Status claimed = claim_own_dir(own); !claimed) return claimed.error();
  }
  const auto path = *dir / name;
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  if (!fd) return Error::os(path, errno);
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    if (err == EWOULDBLOCK) return InstanceLock(LockBusy{});
    return Error::os(path, err);
  }
  return InstanceLock(LockAcquired{std::move(fd)});
}

}  // namespace kestrova

#include "platform/private_dir.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/data_dir.h"

namespace kestrova {

Status ensure_private_dir(const std::filesystem::path& dir) {
  // The start-up line shows an error's message only: it is the system's
  // reason, and the path stays with the error for diagnostics.
  if (Status parent = ensure_dir(dir.parent_path()); !parent.ok()) return parent;
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return Error::os(dir, errno);
  struct stat info {};
  if (::lstat(dir.c_str(), &info) != 0) return Error::os(dir, errno);
  if (!S_ISDIR(info.st_mode)) return Error::os(dir, EEXIST);
  if ((info.st_mode & 07777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) return Error::os(dir, errno);
  return Status::Ok();
}

}  // namespace kestrova

#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fd_io.h"
#include "platform/temp_files.h"
#include "platform/unique_fd.h"

namespace kestrova {

Status write_file_atomically(const std::filesystem::path& path, std::string_view contents,
                             mode_t mode) {
  auto dir = path.parent_path();
  if (dir.empty()) dir = ".";
  auto temp = TempFile::create(dir, mode);
  if (!temp) return temp.error();
  if (auto st = write_all(temp->fd(), contents); !st) return st;
  if (auto st = temp->sync(); !st) return st;
  if (auto st = temp->persist_as(path); !st) return st;
  // Make the rename itself durable.
  UniqueFd dirfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dirfd) ::fsync(dirfd.get());
  return Status::Ok();
}

}  // namespace kestrova

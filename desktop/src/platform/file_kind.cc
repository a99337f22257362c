/*
 * Asks stat(2), not lstat(2), so a link is judged by its target.
 */
#include "platform/file_kind.h"

#include <sys/stat.h>

namespace kestrova {

bool is_regular_file_now(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace kestrova

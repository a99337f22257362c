// UniqueDir: sole owner of an open directory stream (opendir, fdopendir);
// closes it when dropped.
#pragma once

#include <dirent.h>

#include <memory>

namespace kestrova {

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using UniqueDir = std::unique_ptr<DIR, DirCloser>;

}  // namespace kestrova

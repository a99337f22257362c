// Writing the image's tree (image_tree.h) into a directory, through
// descriptors only: every entry is made relative to its parent's
// descriptor, opened without following symbolic links, so nothing is ever
// written outside the target, whatever the image or the target already
// holds. A directory already there is used only when it is a real
// directory; a file or link already there is replaced; anything else
// (a symbolic link where a directory goes, a directory where a file goes)
// is refused. Regular files, directories and symbolic links are written
// (links as they are, never followed); device nodes, pipes and sockets are
// skipped. Modes keep their permission bits less the umask (never setuid,
// setgid or sticky).
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "appimage/image_tree.h"
#include "platform/error.h"

namespace kestrova::appimage {

struct ExtractOptions {
  // Only entries whose path (relative to the image's root, as
  // "usr/bin/app") matches this fnmatch(3) pattern, or that lie inside a
  // matching directory, are written, with the directories that lead to
  // them; none writes everything.
  std::optional<std::string> pattern;
  // Told each written entry's path, relative as above and printable
  // (image_tree.h).
  std::function<void(const std::string& path)> on_entry;
  // Asked before each entry; true ends the extraction with an error.
  std::function<bool()> stop_requested;
  mode_t umask = 022;
};

// Writes `tree` into the directory `target_fd`.
Status extract(sqfs* fs, const TreeEntry& tree, int target_fd, const ExtractOptions& options);

}  // namespace kestrova::appimage

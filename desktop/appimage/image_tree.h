// The image's directory tree, read whole and checked before anything is
// written from it: every name is one path component (not empty, ".", ".."
// and without "/"), no directory holds a name twice, no directory is
// reached twice (so a damaged or hostile image cannot loop or repeat), and
// nesting is bounded. An image that breaks any of these is refused as a
// whole.
#pragma once

#include <string>
#include <vector>

#include "appimage/squashfs.h"
#include "platform/error.h"

namespace kestrova::appimage {

struct TreeEntry {
  std::string name;  // empty for the root
  sqfs_inode inode{};
  std::vector<TreeEntry> children;  // for a directory, in the image's order
};

// Deeper nesting than this is refused: no real program's tree comes near it.
inline constexpr int kMaxDepth = 256;

Result<TreeEntry> read_tree(sqfs* fs, const sqfs_inode& root);

// A path from the image as it may be shown on a terminal: control bytes
// become "?", so a name cannot carry terminal escapes.
std::string printable(std::string text);

}  // namespace kestrova::appimage

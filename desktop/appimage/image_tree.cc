/*
 * Walks a SquashFS image depth first and copies its directory structure into nested TreeEntry
 * values, stopping at the first entry it cannot accept. read_tree starts the walk at the root
 * inode; read_children calls itself for a subdirectory and hands the error of a failed level
 * straight up, so no partial tree is returned. The set of directories seen is shared by the whole
 * walk, while the set of names starts empty in each directory.
 */
#include "appimage/image_tree.h"

#include <sys/stat.h>

#include <cstring>
#include <set>

namespace kestrova::appimage {
namespace {

struct Reader {
  sqfs* fs;
  std::set<sqfs_inode_id> directories_seen;

  Status read_children(TreeEntry& dir, sqfs_inode_id id, const std::string& path, int depth) {
    if (depth > kMaxDepth) return Error("The image's directories are nested too deeply at " + path);
    // insert reports false when the id is already in the set, which ends a directory cycle before
    // the walk recurses into it.
    if (!directories_seen.insert(id).second)
      return Error("The image reaches one directory twice (at " + path + ")");
    sqfs_dir walk;
    if (sqfs_dir_open(fs, &dir.inode, &walk, 0) != SQFS_OK)
      return Error("The image's directory " + path + " cannot be read");
    sqfs_name name_buffer;
    sqfs_dir_entry entry;
    sqfs_dentry_init(&entry, name_buffer);
    std::set<std::string> names;
    sqfs_err err = SQFS_OK;
    while (sqfs_dir_next(fs, &walk, &entry, &err)) {
      std::string name(sqfs_dentry_name(&entry), sqfs_dentry_name_size(&entry));
      const std::string shown = printable(path.empty() ? name : path + "/" + name);
      if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
          name.find('\0') != std::string::npos)
        return Error("The image holds an entry that would escape its directory: \"" + shown + "\"");
      if (!names.insert(name).second) return Error("The image holds \"" + shown + "\" twice");
      TreeEntry child;
      child.name = name;
      if (sqfs_inode_get(fs, &child.inode, sqfs_dentry_inode(&entry)) != SQFS_OK)
        return Error("The image's entry " + shown + " cannot be read");
      if (S_ISDIR(child.inode.base.mode)) {
        Status s = read_children(child, sqfs_dentry_inode(&entry), shown, depth + 1);
        if (!s.ok()) return s;
      }
      dir.children.push_back(std::move(child));
    }
    // sqfs_dir_next returns false both at the end of the directory and on a read error, so only
    // err tells a finished walk from a broken one.
    if (err != SQFS_OK) return Error("The image's directory " + (path.empty() ? "/" : path) + " cannot be read");
    return Status::Ok();
  }
};

}  // namespace

std::string printable(std::string text) {
  // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would compare as negative and
  // be replaced too.
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return text;
}

Result<TreeEntry> read_tree(sqfs* fs, const sqfs_inode& root) {
  TreeEntry tree;
  tree.inode = root;
  Reader reader{fs, {}};
  Status s = reader.read_children(tree, sqfs_inode_root(fs), "", 0);
  if (!s.ok()) return s.error();
  return tree;
}

}  // namespace kestrova::appimage

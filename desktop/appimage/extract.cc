/*
 * Walks the image's tree depth first and recreates it below an open directory. One Writer serves
 * the whole run: for each entry it builds the path, filters it by the pattern, then makes a
 * directory and descends into it, or writes a file or link. Paths serve only matching and
 * messages, while the system calls get a parent's descriptor and a single name. The first error
 * ends the walk and leaves what was already written in place.
 */
#include "appimage/extract.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/fd_io.h"
#include "platform/unique_fd.h"

namespace kestrova::appimage {
namespace {

constexpr std::size_t kCopyChunk = 256 * 1024;

struct Writer {
  sqfs* fs;
  const ExtractOptions& options;
  std::vector<char> buffer = std::vector<char>(kCopyChunk);

  bool matches(const std::string& path) const {
    return !options.pattern || ::fnmatch(options.pattern->c_str(), path.c_str(), 0) == 0;
  }

  // Whether `entry` (at `path`) or anything inside it is to be written.
  bool wanted(const TreeEntry& entry, const std::string& path, bool inside_match) const {
    // With the pattern "usr/bin/app", "usr" does not match but is wanted because a descendant
    // does, while a "usr/lib" without a match below it is left out.
    if (inside_match || matches(path)) return true;
    for (const TreeEntry& child : entry.children)
      if (wanted(child, path + "/" + child.name, false)) return true;
    return false;
  }

  // A mode of 04775 with a umask of 022 becomes 0755.
  mode_t permissions(const TreeEntry& entry) const { return entry.inode.base.mode & 0777 & ~options.umask; }

  // Makes room for a file or link named `name`: an entry already there that
  // is not a directory is removed.
  Status clear_for_file(int dir_fd, const std::string& name, const std::string& path) {
    // The entry itself is examined, not what a link points to, so a link to a directory is removed
    // like a file.
    struct stat st;
    if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) return Status::Ok();
      return Error::os(path, errno);
    }
    if (S_ISDIR(st.st_mode)) return Error("A directory is in the way of " + path);
    if (::unlinkat(dir_fd, name.c_str(), 0) != 0) return Error::os(path, errno);
    return Status::Ok();
  }

  Status write_file(int dir_fd, const TreeEntry& entry, const std::string& path) {
    if (Status s = clear_for_file(dir_fd, entry.name, path); !s.ok()) return s;
    // O_EXCL insists on a new file: if the name reappears after clear_for_file, the open fails
    // instead of truncating or following what is there.
    UniqueFd out(::openat(dir_fd, entry.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          permissions(entry)));
    if (!out) return Error::os(path, errno);
    sqfs_inode inode = entry.inode;
    const std::uint64_t size = inode.xtra.reg.file_size;
    for (std::uint64_t done = 0; done < size;) {
      // count goes in as the bytes wanted and comes back as the bytes read. With full reads,
      // 600000 bytes take chunks of 262144, 262144 and 75712. A count of zero is an error, since
      // the loop would otherwise never advance.
      sqfs_off_t count = static_cast<sqfs_off_t>(std::min<std::uint64_t>(kCopyChunk, size - done));
      if (sqfs_read_range(fs, &inode, static_cast<sqfs_off_t>(done), &count, buffer.data()) != SQFS_OK ||
          count <= 0)
        return Error("The image's file " + path + " cannot be read");
      if (Status s = write_all(out.get(), std::string_view(buffer.data(), static_cast<std::size_t>(count)));
          !s.ok())
        return Error("Cannot write " + path, s.error());
      done += static_cast<std::uint64_t>(count);
    }
    // Closed by hand because a close can still report a failed write, which the descriptor's
    // destructor has no way to return.
    if (::close(out.release()) != 0) return Error::os(path, errno);
    return Status::Ok();
  }

  Status write_link(int dir_fd, const TreeEntry& entry, const std::string& path) {
    sqfs_inode inode = entry.inode;
    std::size_t size = 0;
    // The call without a buffer only asks for the size; the second one fetches the text.
    if (sqfs_readlink(fs, &inode, nullptr, &size) != SQFS_OK)
      return Error("The image's link " + path + " cannot be read");
    std::string target(size + 1, '\0');
    std::size_t capacity = target.size();
    if (sqfs_readlink(fs, &inode, target.data(), &capacity) != SQFS_OK)
      return Error("The image's link " + path + " cannot be read");
    target.resize(size);
    // Only now is the old entry removed, so a link that cannot be read from the image leaves it in
    // place.
    if (Status s = clear_for_file(dir_fd, entry.name, path); !s.ok()) return s;
    if (::symlinkat(target.c_str(), dir_fd, entry.name.c_str()) != 0) return Error::os(path, errno);
    return Status::Ok();
  }

  // Opens (making it if missing) the directory `name` in `dir_fd`.
  Result<UniqueFd> open_dir(int dir_fd, const std::string& name, const std::string& path) {
    // 0700 lets the owner add entries whatever mode the image gives; write_children sets the final
    // mode afterwards. EEXIST does not prove that a directory is there, so the open below decides.
    if (::mkdirat(dir_fd, name.c_str(), 0700) != 0 && errno != EEXIST) return Error::os(path, errno);
    UniqueFd fd(::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd) return fd;
    if (errno == ELOOP || errno == ENOTDIR)
      return Error("Refusing to write through " + path + ": it is not a directory (a symbolic link, or a file)");
    return Error::os(path, errno);
  }

  Status write_children(int dir_fd, const TreeEntry& dir, const std::string& path, bool inside_match) {
    for (const TreeEntry& child : dir.children) {
      const std::string child_path = path.empty() ? child.name : path + "/" + child.name;
      // What messages and on_entry name: the path as a terminal may show it.
      const std::string shown = printable(child_path);
      const bool matched = inside_match || matches(child_path);
      if (!wanted(child, child_path, matched)) continue;
      // Stopping here returns through the open directories without their final fchmod, so those
      // newly made keep their creation mode.
      if (options.stop_requested && options.stop_requested()) return Error("Interrupted");
      const mode_t type = child.inode.base.mode & S_IFMT;
      Status s;
      if (type == S_IFDIR) {
        Result<UniqueFd> fd = open_dir(dir_fd, child.name, shown);
        if (!fd.ok()) return fd.error();
        // A directory is reported before its contents, a file or link after it is written.
        // Directories made only to lead to a match are not reported.
        if (matched && options.on_entry) options.on_entry(shown);
        s = write_children(fd->get(), child, child_path, matched);
        // Its own mode last, so a read-only directory still took its entries.
        if (s.ok() && ::fchmod(fd->get(), permissions(child)) != 0) s = Error::os(shown, errno);
      } else if (type == S_IFREG || type == S_IFLNK) {
        if (!matched) continue;
        s = type == S_IFREG ? write_file(dir_fd, child, shown) : write_link(dir_fd, child, shown);
        if (s.ok() && options.on_entry) options.on_entry(shown);
      }
      if (!s.ok()) return s;
    }
    return Status::Ok();
  }
};

}  // namespace

Status extract(sqfs* fs, const TreeEntry& tree, int target_fd, const ExtractOptions& options) {
  // The root gets no entry of its own: the target directory keeps its mode, and target_fd stays
  // open for the caller.
  Writer writer{fs, options};
  return writer.write_children(target_fd, tree, "", false);
}

}  // namespace kestrova::appimage

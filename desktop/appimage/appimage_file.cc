/*
 * Finds where the SquashFS image begins in the running program's own file and opens a reader on
 * it. The first step yields a descriptor, a size and an offset; the second compares the image's
 * claimed length with the bytes present, then hands the same descriptor to the SquashFS library.
 * The reader lives on the heap, so its address stays the same when a SquashfsImage is moved.
 */
#include "appimage/appimage_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <endian.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "appimage/elf_layout.h"
#include "platform/fd_io.h"
#include "platform/spawn.h"

namespace kestrova::appimage {

Result<AppImageFile> open_running_appimage() {
  AppImageFile file;
  Result<std::filesystem::path> path = current_executable();
  if (!path.ok()) return path.error().wrap("Cannot find the AppImage file");
  file.path = std::move(*path);
  file.fd.reset(::open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
  if (!file.fd) return Error::os(file.path, errno).wrap("Cannot open the AppImage file");
  struct stat st;
  if (::fstat(file.fd.get(), &st) != 0) return Error::os(file.path, errno).wrap("Cannot read the AppImage file");
  file.size = static_cast<std::uint64_t>(st.st_size);
  // The result may be shorter than asked. A header that ends before the magic does fails the magic
  // test, and one that ends later but before 64 bytes fails in elf_end.
  Result<std::string> header = read_up_to(file.fd.get(), kElfHeaderSize);
  if (!header.ok()) return header.error().wrap("Cannot read the AppImage file");
  if (!has_appimage_magic(*header)) return Error("This file is not a type-2 AppImage (its magic bytes are missing)");
  Result<std::uint64_t> end = elf_end(*header);
  if (!end.ok()) return end.error().wrap("This file is not a type-2 AppImage");
  file.offset = *end;
  return file;
}

// The block came from calloc, so it must go back through free, not delete, and only after the
// library's teardown has used what it holds.
void SquashfsImage::Free::operator()(sqfs_ll* ll) const {
  sqfs_ll_destroy(ll);
  std::free(ll);
}

Result<SquashfsImage> SquashfsImage::open(const AppImageFile& file) {
  // A plain unsigned subtraction would wrap when the ELF header claims an end past the file: size
  // 1000 with offset 4096 counts as 0 bytes here, not as a huge number.
  const std::uint64_t available = file.size > file.offset ? file.size - file.offset : 0;
  if (available == 0) return Error("The AppImage holds no image after its runtime");
  if (available < sizeof(squashfs_super_block)) return Error("The AppImage's image is cut short");
  // The superblock first, by hand: a file cut short is then named as such
  // rather than as tables that do not read.
  squashfs_super_block sb;
  if (::pread(file.fd.get(), &sb, sizeof sb, static_cast<off_t>(file.offset)) != static_cast<ssize_t>(sizeof sb))
    return Error::os(file.path, errno).wrap("Cannot read the AppImage file");
  if (le32toh(sb.s_magic) != SQUASHFS_MAGIC) return Error("The AppImage's image is not a SquashFS image");
  // Superblock fields are little-endian on disk. With 50000 bytes after the offset and a
  // bytes_used of 60000 the image is refused; extra bytes after the image are accepted.
  if (le64toh(sb.bytes_used) > available)
    return Error("The AppImage's image is cut short (" + std::to_string(available) + " of " +
                 std::to_string(le64toh(sb.bytes_used)) + " bytes)");
  // Until the unique_ptr below takes it, raw is released by hand on each failure: only the block
  // after a failed sqfs_init, the opened sqfs as well after a failed sqfs_ll_init.
  auto* raw = static_cast<sqfs_ll*>(std::calloc(1, sizeof(sqfs_ll)));
  if (raw == nullptr) return Error("Out of memory");
  switch (sqfs_init(&raw->fs, file.fd.get(), static_cast<size_t>(file.offset))) {
    case SQFS_OK:
      break;
    case SQFS_BADFORMAT:
      std::free(raw);
      return Error("The AppImage's image is not a SquashFS image");
    case SQFS_BADVERSION:
      std::free(raw);
      return Error("The AppImage's image is of a SquashFS version this runtime cannot read");
    case SQFS_BADCOMP:
      std::free(raw);
      return Error("The AppImage's image uses a compression this runtime cannot read");
    default:
      std::free(raw);
      return Error("The AppImage's image is damaged or cut short");
  }
  if (sqfs_ll_init(raw) != SQFS_OK) {
    sqfs_destroy(&raw->fs);
    std::free(raw);
    return Error("Out of memory");
  }
  SquashfsImage image{std::unique_ptr<sqfs_ll, Free>(raw)};
  // The image owns the reader by now, so this failure releases it through Free. Reading the root
  // inode here lets root() hand it out later without an error path.
  if (sqfs_inode_get(image.fs(), &image.root_, sqfs_inode_root(image.fs())) != SQFS_OK ||
      !S_ISDIR(image.root_.base.mode))
    return Error("The AppImage's image is damaged (its root directory cannot be read)");
  return image;
}

}  // namespace kestrova::appimage

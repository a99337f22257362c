// Build step: writes the AppImage magic bytes into a linked runtime, after
// checking that its section header table ends the file (an image appended
// to it must start exactly there).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "appimage/elf_layout.h"
#include "platform/fd_io.h"
#include "platform/unique_fd.h"

int main(int argc, char** argv) {
  using namespace kestrova;
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s RUNTIME\n", argv[0]);
    return 2;
  }
  auto fail = [&](const std::string& why) {
    std::fprintf(stderr, "%s: %s: %s\n", argv[0], argv[1], why.c_str());
    return 1;
  };
  UniqueFd fd(::open(argv[1], O_RDWR | O_CLOEXEC));
  if (!fd) return fail(Error::from_errno(errno).message());
  Result<std::string> header = read_up_to(fd.get(), appimage::kElfHeaderSize);
  if (!header.ok()) return fail(header.error().message());
  Result<std::uint64_t> end = appimage::elf_end(*header);
  if (!end.ok()) return fail(end.error().message());
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return fail(Error::from_errno(errno).message());
  if (*end != static_cast<std::uint64_t>(st.st_size))
    return fail("the section header table ends at " + std::to_string(*end) + ", not at the end of the file (" +
                std::to_string(st.st_size) + ")");
  const std::string_view magic = appimage::kMagic;
  if (::pwrite(fd.get(), magic.data(), magic.size(), appimage::kMagicOffset) !=
      static_cast<ssize_t>(magic.size()))
    return fail(Error::from_errno(errno).message());
  return 0;
}

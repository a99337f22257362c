/*
 * Checks a header already in memory and computes from it where the ELF file ends, without any file
 * access.
 */
#include "appimage/elf_layout.h"

#include <elf.h>

#include <cstring>

namespace kestrova::appimage {

Result<std::uint64_t> elf_end(std::string_view header) {
  if (header.size() < kElfHeaderSize || std::memcmp(header.data(), ELFMAG, SELFMAG) != 0)
    return Error("not an ELF file");
  if (header[EI_CLASS] != ELFCLASS64 || header[EI_DATA] != ELFDATA2LSB)
    return Error("not a little-endian 64-bit ELF file");
  Elf64_Ehdr ehdr;
  std::memcpy(&ehdr, header.data(), sizeof ehdr);
  if (ehdr.e_shoff == 0 || ehdr.e_shnum == 0 || ehdr.e_shentsize != sizeof(Elf64_Shdr))
    return Error("the ELF file has no section header table");
  // Widened to 64 bits before multiplying. An e_shoff of 190000 with 30 entries of 64 bytes gives
  // 190000 + 1920 = 191920.
  const std::uint64_t table = std::uint64_t{ehdr.e_shnum} * ehdr.e_shentsize;
  if (ehdr.e_shoff > UINT64_MAX - table) return Error("the ELF header is damaged");
  return ehdr.e_shoff + table;
}

bool has_appimage_magic(std::string_view header) {
  // The length test comes first, as substr throws when its start lies past the end.
  return header.size() >= kMagicOffset + kMagic.size() &&
         header.substr(kMagicOffset, kMagic.size()) == kMagic;
}

}  // namespace kestrova::appimage

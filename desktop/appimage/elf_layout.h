// The two facts of the AppImage layout that live in the runtime's ELF
// header: the magic bytes that mark the file as an AppImage of type 2, in
// the header's padding, and where the ELF file ends (the end of its section
// header table), which is where the SquashFS image begins.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/error.h"

namespace kestrova::appimage {

// 'A', 'I', 2 at file offset 8 (EI_ABIVERSION and the padding after it,
// which neither the kernel nor the loader reads in an executable).
inline constexpr std::size_t kMagicOffset = 8;
inline constexpr std::string_view kMagic{"AI\x02", 3};
// Bytes of an ELF header this module needs: the whole 64-bit header.
inline constexpr std::size_t kElfHeaderSize = 64;

// The end of the ELF file whose first kElfHeaderSize bytes are `header`:
// e_shoff + e_shnum * e_shentsize of a little-endian 64-bit ELF. Anything
// else is an error.
Result<std::uint64_t> elf_end(std::string_view header);

// Whether `header` carries the magic bytes at kMagicOffset.
bool has_appimage_magic(std::string_view header);

}  // namespace kestrova::appimage

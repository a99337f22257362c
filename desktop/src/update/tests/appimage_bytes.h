// Files the update tests offer and install in place of real AppImages: a
// 64-byte ELF header for x86-64 carrying the type-2 AppImage mark, then text.
#pragma once

#include <string>
#include <string_view>

namespace kestrova::testing {

inline std::string appimage_bytes(std::string_view text) {
  std::string header(64, '\0');
  const unsigned char ident[] = {0x7f, 'E', 'L', 'F', 2 /* 64-bit */, 1 /* little-endian */, 1,
                                 0, 'A', 'I', 2 /* AppImage type 2 */};
  header.replace(0, sizeof ident, reinterpret_cast<const char*>(ident), sizeof ident);
  header[16] = 2;     // e_type: executable
  header[18] = 0x3e;  // e_machine: x86-64
  header[20] = 1;     // e_version
  return header + std::string(text);
}

}  // namespace kestrova::testing

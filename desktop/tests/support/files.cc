/*
 * Moves whole files through binary streams; a file that cannot be opened reads as empty, and a
 * failed write is not reported.
 */
#include "tests/support/files.h"

#include <fstream>
#include <iterator>

namespace kestrova::testing {

std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::filesystem::path& path, std::string_view data) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

}  // namespace kestrova::testing

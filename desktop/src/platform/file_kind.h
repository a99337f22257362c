// What a path names, asked of the file system once and without throwing.
#pragma once

#include <filesystem>

namespace kestrova {

// True when `path`, following symbolic links, is a regular file that can be
// looked up now; false for anything else and for any error.
bool is_regular_file_now(const std::filesystem::path& path);

}  // namespace kestrova

// Replacing a file's contents atomically: a reader, or a crash at any
// moment, sees the old contents or the new, never a mix or an empty file.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>

#include "platform/error.h"

namespace kestrova {

// Writes `contents` to a new temporary file in the directory of `path`,
// flushes it to stable storage and renames it over `path`, so `path` always
// holds either the old or the new contents. The new file gets `mode` before
// the umask.
Status write_file_atomically(const std::filesystem::path& path, std::string_view contents,
                             mode_t mode = 0666);

}  // namespace kestrova

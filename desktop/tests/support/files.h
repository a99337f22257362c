// Whole files for tests to look at and to lay out.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kestrova::testing {

// The file's bytes as they are; "" for a file that is missing or unreadable.
std::string file_text(const std::filesystem::path& path);

// Replaces the file's bytes with `data` (creating it with the umask's mode).
void write_file(const std::filesystem::path& path, std::string_view data);

}  // namespace kestrova::testing

// Whole files for tests to look at.
#pragma once

#include <filesystem>
#include <string>

namespace kestrova::testing {

// The file's bytes as they are; "" for a file that is missing or unreadable.
std::string file_text(const std::filesystem::path& path);

}  // namespace kestrova::testing

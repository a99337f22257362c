// Unicode white space handling for texts the page hands over.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

// `text` without Unicode white space (White_Space property) at either end.
// Invalid UTF-8 is left as it is.
std::string trim_unicode_space(std::string_view text);

// The non-empty pieces of `text` between runs of Unicode white space.
std::vector<std::string> split_unicode_words(std::string_view text);

}  // namespace kestrova

// UTF-8 checking and decoding: the one strict reading of UTF-8 in the
// program. Well-formed means RFC 3629: no overlong forms, no surrogates
// (U+D800 to U+DFFF), nothing past U+10FFFF.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrova {

// One step of decoding. A well-formed sequence gives its code point and its
// length (1 to 4). Anything else gives `valid` false and the length of the
// longest prefix that could still have begun a well-formed sequence (at least
// 1), so a reader that skips it resumes at the byte that broke it.
struct Utf8Step {
  char32_t code = 0;
  std::size_t length = 1;
  bool valid = false;
};

// Decodes the sequence starting at text[pos]; pos must be inside `text`.
Utf8Step decode_utf8_at(std::string_view text, std::size_t pos);

// Whether every byte of `text` belongs to a well-formed sequence.
bool is_valid_utf8(std::string_view text);

// `bytes` with every ill-formed piece (as decode_utf8_at measures it)
// replaced by one U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

}  // namespace kestrova

#include "update/version.h"

#include <charconv>
#include <vector>

namespace kestrova {

Result<Version> parse_version(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    auto dot = text.find('.', start);
    pieces.push_back(text.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (pieces.size() < 2 || pieces.size() > 4) return Error("Invalid version");
  // Every piece is checked for its form before any is read as a number, so a
  // malformed version is "Invalid version" even when an earlier piece is too
  // large.
  for (std::string_view piece : pieces) {
    if (piece.empty()) return Error("Invalid version");
    for (char c : piece)
      if (c < '0' || c > '9') return Error("Invalid version");
  }
  Version version;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    std::string_view piece = pieces[i];
    std::uint32_t number = 0;
    auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), number);
    if (ec == std::errc::result_out_of_range) return Error("number too large to fit in target type");
    if (ec != std::errc() || end != piece.data() + piece.size()) return Error("Invalid version");
    version.parts[i] = number;
  }
  return version;
}

}  // namespace kestrova

// JSON reading and writing over nlohmann::json.
//
// Objects are std::map-backed, so members are always kept, and written, in
// ascending byte order of their keys. Numbers keep their kind: a plain integer
// (no fraction, no exponent) is number_integer / number_unsigned; anything with
// a fraction or exponent is number_float.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/error.h"

namespace kestrova {

using Json = nlohmann::json;

// Deepest nesting of arrays and objects that any reader accepts: far above
// what this program or its server writes, and shallow enough that recursive
// walks over a parsed value (writing, comparing) never run out of stack.
inline constexpr std::size_t kMaxJsonDepth = 64;

// Every reader below parses `text` as one JSON value with nothing but white
// space (space, tab, CR, LF) around it. Invalid UTF-8, a NUL byte anywhere, a
// byte order mark and arrays or objects nested more than kMaxJsonDepth deep
// are errors, all with the message "invalid JSON" (a cause names the NUL, the
// byte order mark or the depth). The readers differ only in how a key given
// twice in one object is treated; a refused repeat is "duplicate field `key`".

// A key given twice in any object is an error.
Result<Json> parse_json_strict(std::string_view text);

// A key given twice keeps only its last value.
Result<Json> parse_json_last_wins(std::string_view text);

// A key given twice among the top-level object's own members is an error when
// `guarded(key)` holds (by default, for every key); any other repeat, and
// every repeat inside nested values, keeps only its last value.
Result<Json> parse_json_unique_top_keys(
    std::string_view text,
    const std::function<bool(std::string_view key)>& guarded = [](std::string_view) { return true; });

// Compact JSON: no white space, members in ascending byte order of their keys,
// strings escaped as JSON requires (quote, backslash, control characters) and
// everything else written as UTF-8.
std::string to_compact_json(const Json& value);

// A JSON string literal (with the quotes) for `text`.
std::string json_quote(std::string_view text);

}  // namespace kestrova

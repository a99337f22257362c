// JSON reading and writing over nlohmann::json.
//
// Objects are std::map-backed, so members are always kept, and written, in
// ascending byte order of their keys. Numbers keep their kind: a plain integer
// (no fraction, no exponent) is number_integer / number_unsigned; anything with
// a fraction or exponent is number_float.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/error.h"

namespace kestrova {

using Json = nlohmann::json;

// Parses `text` as one JSON value with nothing but white space (space, tab, CR,
// LF) around it. A key given twice in any object is an error. Invalid UTF-8 is
// an error.
Result<Json> parse_json_strict(std::string_view text);

// As parse_json_strict, but a key given twice keeps only its last value.
Result<Json> parse_json_last_wins(std::string_view text);

// True for a JSON number written as a plain integer (no fraction, no exponent).
bool is_plain_integer(const Json& value);

// Compact JSON: no white space, members in ascending byte order of their keys,
// strings escaped as JSON requires (quote, backslash, control characters) and
// everything else written as UTF-8.
std::string to_compact_json(const Json& value);

// A JSON string literal (with the quotes) for `text`.
std::string json_quote(std::string_view text);

}  // namespace kestrova

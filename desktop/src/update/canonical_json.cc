#include "update/canonical_json.h"

#include "platform/text.h"
#include "platform/utf8.h"

namespace kestrova {
namespace {

void append_u_escape(std::string& out, unsigned unit) {
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kLowerHexDigits[(unit >> shift) & 0xF];
}

// Decodes one UTF-8 sequence starting at s[i]; the reader only hands us valid
// UTF-8, but a stray byte is still written as its own escape rather than lost.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  const Utf8Step step = decode_utf8_at(s, i);
  if (!step.valid) return static_cast<unsigned char>(s[i++]);
  i += step.length;
  return step.code;
}

void write_string(std::string& out, std::string_view s) {
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp = next_code_point(s, i);
    switch (cp) {
      case U'"': out += "\\\""; break;
      case U'\\': out += "\\\\"; break;
      case U'\b': out += "\\b"; break;
      case U'\t': out += "\\t"; break;
      case U'\n': out += "\\n"; break;
      case U'\f': out += "\\f"; break;
      case U'\r': out += "\\r"; break;
      default:
        if (cp < 0x20 || cp == 0x7F) {
          append_u_escape(out, static_cast<unsigned>(cp));
        } else if (cp < 0x80) {
          out += static_cast<char>(cp);
        } else if (cp < 0x10000) {
          append_u_escape(out, static_cast<unsigned>(cp));
        } else {
          char32_t v = cp - 0x10000;
          append_u_escape(out, 0xD800 + static_cast<unsigned>(v >> 10));
          append_u_escape(out, 0xDC00 + static_cast<unsigned>(v & 0x3FF));
        }
    }
  }
  out += '"';
}

void write_value(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::object: {
      // Objects are map-backed: iteration is already in byte order of the keys.
      out += '{';
      bool first = true;
      for (const auto& [key, member] : value.items()) {
        if (!first) out += ',';
        first = false;
        write_string(out, key);
        out += ':';
        write_value(out, member);
      }
      out += '}';
      break;
    }
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& element : value) {
        if (!first) out += ',';
        first = false;
        write_value(out, element);
      }
      out += ']';
      break;
    }
    case Json::value_t::string:
      write_string(out, value.get_ref<const std::string&>());
      break;
    default:
      // null, booleans and numbers have no characters to escape.
      out += value.dump();
      break;
  }
}

}  // namespace

std::string canonical_json(const Json& value) {
  std::string out;
  write_value(out, value);
  return out;
}

}  // namespace kestrova

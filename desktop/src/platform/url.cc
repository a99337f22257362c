/*
 * Parses an absolute http or https URL into normalised parts, which origin() and href() then join
 * by plain concatenation. parse_url moves one index through a cleaned copy of the input, in the
 * order scheme, authority, path, query, fragment, and each stage leaves the index where the next
 * one starts. User info, path, query and fragment are percent-encoded as they are stored, each
 * with its own set, so the writers add no escaping. The host goes through parse_url_host instead.
 */
#include "platform/url.h"

#include <cstddef>
#include <vector>

#include "platform/text.h"
#include "platform/url_host.h"
#include "platform/utf8.h"

namespace kestrova {
namespace {

// ---------------------------------------------------------------------------
// Character classes

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The percent-encode sets, as predicates over one byte of UTF-8. Every byte
// of a multi-byte sequence is >= 0x80 and so in all of them.
bool in_c0_control_set(unsigned char c) { return c < 0x20 || c > 0x7E; }
bool in_fragment_set(unsigned char c) {
  return in_c0_control_set(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
}
bool in_query_set(unsigned char c) {
  return in_c0_control_set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
}
bool in_special_query_set(unsigned char c) { return in_query_set(c) || c == '\''; }
bool in_path_set(unsigned char c) {
  return in_query_set(c) || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
}
bool in_userinfo_set(unsigned char c) {
  // The range from [ to ^ takes in the backslash and ] as well.
  return in_path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
         (c >= '[' && c <= '^') || c == '|';
}

// The percent sign is in none of the sets, so escapes already in the input are kept: %20 stays %20
// and does not become %2520.
void percent_encode_into(std::string& out, char c, bool (*in_set)(unsigned char)) {
  auto b = static_cast<unsigned char>(c);
  if (!in_set(b)) {
    out += c;
    return;
  }
  out += '%';
  out += kUpperHexDigits[b >> 4];
  out += kUpperHexDigits[b & 15];
}

// ---------------------------------------------------------------------------
// Path segments

bool equals_ignore_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}
bool is_single_dot(std::string_view s) { return s == "." || equals_ignore_case(s, "%2e"); }
// Escaped dots must count as dots, because existing escapes are kept and %2e%2e would otherwise be
// stored as an ordinary segment.
bool is_double_dot(std::string_view s) {
  return s == ".." || equals_ignore_case(s, ".%2e") || equals_ignore_case(s, "%2e.") ||
         equals_ignore_case(s, "%2e%2e");
}

// Expects a scheme that parse_url has already accepted; anything but https gets 80.
std::uint16_t default_port(std::string_view scheme) { return scheme == "https" ? 443 : 80; }

// Without the cast, bytes from 0x80 up could be negative and would be trimmed as if they were
// controls.
bool is_c0_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }
bool is_slash(char c) { return c == '/' || c == '\\'; }

}  // namespace

// The port is stored only when it differs from the scheme's default, so an explicit :443 on https
// gives the same origin as no port.
std::string Url::origin() const {
  std::string out = scheme + "://" + host;
  if (port) out += ":" + std::to_string(*port);
  return out;
}

std::string Url::href() const {
  std::string out = scheme + "://";
  if (has_credentials()) {
    out += username;
    if (!password.empty()) out += ":" + password;
    out += "@";
  }
  out += host;
  if (port) out += ":" + std::to_string(*port);
  out += path;
  // A query that is present but empty still writes its question mark, so a URL ending in "/?"
  // keeps it.
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

Result<Url> parse_url(std::string_view raw) {
  // Must come before the encoding, which works on single bytes and would turn malformed ones into
  // escapes without an error.
  if (!is_valid_utf8(raw)) return Error("Invalid URL: not UTF-8");
  while (!raw.empty() && is_c0_or_space(raw.front())) raw.remove_prefix(1);
  while (!raw.empty() && is_c0_or_space(raw.back())) raw.remove_suffix(1);
  // Tabs and line breaks are dropped wherever they occur, even inside the scheme or host, so all
  // later offsets refer to this copy.
  std::string input;
  input.reserve(raw.size());
  for (char c : raw) {
    if (c != '\t' && c != '\n' && c != '\r') input += c;
  }

  Url url;
  std::size_t p = 0;
  const std::size_t n = input.size();

  // Scheme.
  if (n == 0 || !is_alpha(input[0])) return Error("Invalid URL: missing scheme");
  while (p < n && (is_alpha(input[p]) || is_digit(input[p]) || input[p] == '+' ||
                   input[p] == '-' || input[p] == '.')) {
    url.scheme += ascii_lower(input[p]);
    ++p;
  }
  // "example.com/x" stops at the slash and fails here, while "localhost:80" gets past and is
  // refused below as the scheme "localhost".
  if (p == n || input[p] != ':') return Error("Invalid URL: missing scheme");
  ++p;
  if (url.scheme != "http" && url.scheme != "https") {
    return Error("Unsupported URL scheme");
  }

  // Any run of slashes (either kind) before the authority.
  while (p < n && is_slash(input[p])) ++p;

  // Authority: everything up to the first "/", "\", "?" or "#". User info ends
  // at its last "@"; earlier ones become part of it.
  std::size_t authority_end = p;
  while (authority_end < n && !is_slash(input[authority_end]) && input[authority_end] != '?' &&
         input[authority_end] != '#') {
    ++authority_end;
  }
  std::string_view authority(input.data() + p, authority_end - p);
  if (auto at = authority.rfind('@'); at != std::string_view::npos) {
    std::string_view userinfo = authority.substr(0, at);
    bool password_seen = false;
    for (char c : userinfo) {
      // Only the first colon separates: "u:a:b" gives the username "u" and the password "a%3Ab".
      if (c == ':' && !password_seen) {
        password_seen = true;
        continue;
      }
      percent_encode_into(password_seen ? url.password : url.username, c, in_userinfo_set);
    }
    authority.remove_prefix(at + 1);
    if (authority.empty()) return Error("Invalid URL: missing host");
  }

  // Host, then an optional port. A ":" inside brackets belongs to the host.
  std::string_view host_text = authority;
  std::optional<std::string_view> port_text;
  {
    // In "[::1]:8080" the colons inside the brackets are passed over, and the one after them
    // splits the text into "[::1]" and "8080".
    bool in_brackets = false;
    for (std::size_t i = 0; i < authority.size(); ++i) {
      char c = authority[i];
      if (c == '[') in_brackets = true;
      if (c == ']') in_brackets = false;
      if (c == ':' && !in_brackets) {
        host_text = authority.substr(0, i);
        port_text = authority.substr(i + 1);
        break;
      }
    }
  }
  if (host_text.empty()) return Error("Invalid URL: missing host");
  auto host = parse_url_host(host_text);
  if (!host) return host.error().wrap("Invalid URL host");
  url.host = std::move(*host);
  // A colon with nothing after it is accepted and means the default port.
  if (port_text && !port_text->empty()) {
    std::uint32_t port = 0;
    for (char c : *port_text) {
      if (!is_digit(c)) return Error("Invalid URL port");
      port = port * 10 + static_cast<std::uint32_t>(c - '0');
      // Checked after each digit, so the value never goes above 655359 and cannot overflow,
      // however many digits follow.
      if (port > 65535) return Error("Invalid URL port");
    }
    if (port != default_port(url.scheme)) url.port = static_cast<std::uint16_t>(port);
  }
  p = authority_end;

  // Path: segments split on either slash, up to "?" or "#".
  std::vector<std::string> segments;
  if (p < n && is_slash(input[p])) ++p;
  std::string buffer;
  // The end of the path is treated as one more separator, which flushes the last segment and turns
  // a missing path into "/".
  for (;; ++p) {
    const bool end = p == n || input[p] == '?' || input[p] == '#';
    if (end || is_slash(input[p])) {
      if (is_double_dot(buffer)) {
        // A ".." with nothing left to remove is ignored, so the path cannot climb above the root.
        if (!segments.empty()) segments.pop_back();
        // A final dot segment leaves an empty one behind to keep the trailing slash: "/a/b/.."
        // becomes "/a/", while "/a/b/../c" becomes "/a/c".
        if (end) segments.emplace_back();
      } else if (is_single_dot(buffer)) {
        if (end) segments.emplace_back();
      } else {
        segments.push_back(std::move(buffer));
      }
      // Needed after the move as well, since a moved-from string has no guaranteed content.
      buffer.clear();
      if (end) break;
    } else {
      percent_encode_into(buffer, input[p], in_path_set);
    }
  }
  for (const auto& segment : segments) url.path += "/" + segment;

  if (p < n && input[p] == '?') {
    ++p;
    url.query.emplace();
    while (p < n && input[p] != '#') percent_encode_into(*url.query, input[p++], in_special_query_set);
  }
  if (p < n && input[p] == '#') {
    ++p;
    url.fragment.emplace();
    while (p < n) percent_encode_into(*url.fragment, input[p++], in_fragment_set);
  }
  return url;
}

}  // namespace kestrova

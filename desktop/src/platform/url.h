// Parsing of absolute http and https URLs after the WHATWG URL standard.
//
// The parser covers the special schemes "http" and "https" only: scheme and
// host lower-cased, default port dropped, leading/trailing C0 controls and
// spaces stripped, tabs and newlines removed, backslashes treated as slashes,
// percent-encoding of the path, query and fragment sets, "." and ".." segments
// (also as %2e) resolved, IPv4 in all its number forms, IPv6 literals,
// percent-decoding of the host. Anything it cannot parse, including hosts that
// would need IDNA processing, is an error, never a guess.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace kestrova {

struct Url {
  std::string scheme;                   // "http" or "https"
  std::string username;                 // percent-encoded as serialised; may be empty
  std::string password;                 // percent-encoded as serialised; may be empty
  std::string host;                     // serialised host: domain, dotted IPv4 or [IPv6]
  std::optional<std::uint16_t> port;    // absent when it is the scheme's default
  std::string path;                     // serialised path, always starting with "/"
  std::optional<std::string> query;     // without the "?"; "" when a bare "?" was given
  std::optional<std::string> fragment;  // without the "#"; "" when a bare "#" was given

  bool has_credentials() const { return !username.empty() || !password.empty(); }
  // scheme "://" host, then ":" port when not the default.
  std::string origin() const;
  // The full serialisation.
  std::string href() const;
};

// Parses an absolute http or https URL (no base URL).
Result<Url> parse_url(std::string_view input);

}  // namespace kestrova

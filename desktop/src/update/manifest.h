// The signed release manifest: its canonical byte form, signature check,
// release records, version order and the choice of the download for this
// platform.
//
// Everything here is pure computation on values in memory and safe on any
// thread. The trusted origin and the public key are passed in, so the desktop
// process, the --apply-update mode and tests can each give their own.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/json.h"

namespace kestrova {

// The key of the artifact this build installs.
inline constexpr std::string_view kPlatformKey = "linux-x86_64";
// Download URLs must lie under this path on the trusted origin.
inline constexpr std::string_view kTrustedReleasePrefix = "/static/releases/";
// Largest manifest accepted, fetched or stored.
inline constexpr std::uint64_t kMaxManifestBytes = 262144;
// Largest artifact accepted.
inline constexpr std::uint64_t kMaxArtifactSize = std::uint64_t{512} << 20;

// The bytes that are signed: compact JSON, object members sorted by their
// UTF-8 bytes at every level, strings escaped ('"', '\\', \b \t \n \f \r,
// other controls as \u00XX, "/" unescaped), then every non-ASCII character as
// lowercase \uXXXX UTF-16 escapes and DEL as \u007f. The result is pure ASCII.
// Integers are plain decimal; other numbers use the JSON writer's shortest
// round-trip form (signed records hold none).
std::string canonical_json(const Json& value);

// Four unsigned 32-bit components, ordered component by component.
struct Version {
  std::array<std::uint32_t, 4> parts{};
  auto operator<=>(const Version&) const = default;
};

// Two to four dot-separated pieces of ASCII digits (leading zeros allowed);
// missing pieces are 0. Errors: "Invalid version" when any piece is malformed,
// otherwise "number too large to fit in target type" for a piece above
// 4294967295.
Result<Version> parse_version(std::string_view text);

struct Artifact {
  std::string url;
  std::string sha256;  // 64 hex digits, either case
  std::uint64_t size = 0;
};

struct Release {
  std::string version;        // exactly as written in the manifest
  std::string min_supported;  // exactly as written in the manifest
  std::string notes;          // empty when absent
  std::map<std::string, Artifact> artifacts;
  // Parsed forms of the two texts above (set by verify_release).
  Version version_number;
  Version min_supported_number;
};

// Reads a release record (object, or array of its four members in order).
// Errors carry the reader's message, e.g. "missing field `version`".
Result<Release> read_release(const Json& value);

// Checks a manifest document {"app_update": ..., "app_update_signature": ...}
// against `public_key_text` (44 base64 characters, white space around it
// trimmed) and returns the release. Checks and messages in order: "Missing
// signed release", "Missing signature", the base64 decoder's message,
// "Invalid public key", "signature error" (reason as cause), the reader's
// message, "Invalid version", "Invalid minimum release".
Result<Release> verify_release(const Json& doc, std::string_view public_key_text);

// Picks the "linux-x86_64" artifact. The URL is parsed by the WHATWG rules and
// must be on `trusted_origin` exactly (scheme://host[:port]), carry no user
// name or password, have a path under "/static/releases/" and no query or
// fragment (not even empty); then size must be 1..512 MiB and sha256 64 hex
// digits. The returned Artifact's url is the parsed URL's serialisation, so
// the URL checked is the URL fetched. Errors: "No build for this platform",
// the URL parser's message, "Untrusted download", "Invalid artifact".
Result<Artifact> select_artifact(const Release& release, std::string_view trusted_origin);

}  // namespace kestrova

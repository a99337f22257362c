// The signed release manifest: the signature check that makes its release
// record trusted, and the choice of the download for this platform. The
// parts it is built on have their own homes: the signed bytes in
// update/canonical_json.h, the record in update/release_record.h, versions
// in update/version.h.
//
// Everything here is pure computation on values in memory and safe on any
// thread. The trusted origin and the public key are passed in, so the desktop
// process, the --apply-update mode and tests can each give their own.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/error.h"
#include "platform/json.h"
#include "update/release_record.h"

namespace kestrova {

// The key of the artifact this build installs.
inline constexpr std::string_view kPlatformKey = "linux-x86_64";
// Download URLs must lie under this path on the trusted origin.
inline constexpr std::string_view kTrustedReleasePrefix = "/static/releases/";
// Largest manifest accepted, fetched or stored.
inline constexpr std::uint64_t kMaxManifestBytes = 262144;
// Largest artifact accepted.
inline constexpr std::uint64_t kMaxArtifactSize = std::uint64_t{512} << 20;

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

// The release record a manifest signs: its version texts, notes and one
// artifact (download URL, SHA-256, size) per platform, read from an object or
// an array of its members in order. Reading checks only shape and types; what
// the values mean is judged by verify_release and select_artifact
// (update/manifest.h).
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "platform/error.h"
#include "platform/json.h"
#include "update/version.h"

namespace kestrova {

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

}  // namespace kestrova

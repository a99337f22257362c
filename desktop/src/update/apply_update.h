// Installing a downloaded update over the target AppImage.
//
// apply_update checks the update directory again from scratch (stored
// manifest, signature, version, artifact, file hash), copies the target to
// "previous.AppImage" with its permission bits, makes "candidate" 0755 and
// renames it over the target, then verifies the installed file. The target
// path names the old or the new file at every moment. Nothing is restored
// after a failure.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace kestrova {

// The twelve installation steps. `trusted_origin` is the origin download URLs
// must be on; `public_key_text` the release public key text. Errors: the
// operating system's message, "Invalid target", the manifest messages,
// "Refusing downgrade", "Update hash mismatch", "Installed update failed
// verification".
Status apply_update(const std::filesystem::path& dir, const std::filesystem::path& target,
                    std::string_view trusted_origin, std::string_view public_key_text);

// The --apply-update DIR TARGET launch mode: apply_update with the primary
// origin and the built-in release key.
Status run_apply_update(const std::string& update_dir, const std::string& target);

}  // namespace kestrova

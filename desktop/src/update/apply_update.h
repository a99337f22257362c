// Installing a downloaded update over the target AppImage.
//
// apply_update checks the update directory again from scratch (stored
// manifest, signature, version, artifact), then reads "candidate" once (never
// through a symbolic link) into a private copy while hashing it and checks
// that it starts as an AppImage, copies the target to "previous.AppImage"
// with its permission bits, makes the verified copy 0755 and renames it over
// the target, then checks that the target is that very file with the
// artifact's bytes; if not, "previous.AppImage" is put back. After success
// "candidate" is gone.
//
// Killed at any moment, it leaves either the old target with the update
// directory still installable, or the new target with the old one kept as
// "previous.AppImage": the target path names the old or the new file at
// every moment, the next run removes the copies a killed run left, never
// writes over a kept file that is not the target's bytes, and only removes
// "candidate" when the target already is the update.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace kestrova {

// The twelve installation steps. `trusted_origin` is the origin download URLs
// must be on; `public_key_text` the release public key text. Errors: the
// operating system's message (also for a target that is not a regular file),
// "Invalid target", the manifest messages, "Refusing downgrade", "Update hash
// mismatch", "Update is not an AppImage", "Another version is kept as
// previous.AppImage", "Installed update failed verification".
Status apply_update(const std::filesystem::path& dir, const std::filesystem::path& target,
                    std::string_view trusted_origin, std::string_view public_key_text);

// The same with the final rename given (rename(2) above): 0 or -1 with errno.
using FileRenamer =
    std::function<int(const std::filesystem::path& from, const std::filesystem::path& to)>;
Status apply_update(const std::filesystem::path& dir, const std::filesystem::path& target,
                    std::string_view trusted_origin, std::string_view public_key_text,
                    const FileRenamer& rename_file);

// The --apply-update DIR TARGET launch mode: apply_update with the primary
// origin and the built-in release key.
Status run_apply_update(const std::string& update_dir, const std::string& target);

}  // namespace kestrova

/*
 * Carries out the close-time file work without reporting failures: installing looks up the running
 * AppImage afresh and passes it to apply_update, and removing deletes the whole directory tree.
 */
#include "update/update_install.h"

#include <system_error>

#include "platform/build_config.h"
#include "update/apply_update.h"
#include "update/appimage.h"

namespace kestrova {

void AppImageInstaller::install(const std::filesystem::path& update_dir) {
  auto target = current_appimage();
  if (!target) return;
  (void)apply_update(update_dir, *target, origin_, build::kReleasePublicKey);
}

void FsUpdateDirRemover::remove(const std::filesystem::path& update_dir) {
  std::error_code ignored;
  std::filesystem::remove_all(update_dir, ignored);
}

}  // namespace kestrova

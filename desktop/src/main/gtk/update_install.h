// The real close-time update services: installing a ready update onto the
// running AppImage, and removing an update directory that was replaced.
#pragma once

#include <filesystem>
#include <string>

#include "main/session/seams.h"

namespace kestrova {

// Installs onto the running AppImage; every error is dropped.
class AppImageInstaller final : public UpdateInstaller {
 public:
  explicit AppImageInstaller(std::string origin) : origin_(std::move(origin)) {}
  void install(const std::filesystem::path& update_dir) override;

 private:
  std::string origin_;
};

class FsUpdateDirRemover final : public UpdateDirRemover {
 public:
  void remove(const std::filesystem::path& update_dir) override;
};

}  // namespace kestrova

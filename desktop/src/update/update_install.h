// The close-time update services, as interfaces and their real forms:
// installing a ready update onto the running AppImage, and removing an update
// directory that was replaced.
#pragma once

#include <filesystem>
#include <string>

namespace kestrova {

// Installs a ready update onto the running AppImage; every error is ignored.
class UpdateInstaller {
 public:
  virtual ~UpdateInstaller() = default;
  virtual void install(const std::filesystem::path& update_dir) = 0;
};

// Removes a replaced update directory; errors are ignored.
class UpdateDirRemover {
 public:
  virtual ~UpdateDirRemover() = default;
  virtual void remove(const std::filesystem::path& update_dir) = 0;
};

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

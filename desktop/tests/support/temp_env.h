// A private temporary directory and environment overrides for one test.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::testing {

// A fresh directory under /tmp, removed with everything in it when dropped.
class TempDirectory {
 public:
  TempDirectory();
  ~TempDirectory();
  TempDirectory(const TempDirectory&) = delete;
  TempDirectory& operator=(const TempDirectory&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Sets (or with nullopt unsets) environment variables; restores them when dropped.
class ScopedEnv {
 public:
  ScopedEnv() = default;
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  void set(const std::string& name, const std::optional<std::string>& value);

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// XDG_DATA_HOME pointed at a fresh temporary directory for the life of the object.
class TempDataHome {
 public:
  TempDataHome();
  const std::filesystem::path& base() const { return dir_.path(); }
  std::filesystem::path app_dir() const { return dir_.path() / "KestrovaDesk"; }

 private:
  TempDirectory dir_;
  ScopedEnv env_;
};

// Sets the process umask for one scope (so file modes mean the same on every
// host); restores the previous one when dropped.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }
  ScopedUmask(const ScopedUmask&) = delete;
  ScopedUmask& operator=(const ScopedUmask&) = delete;

 private:
  mode_t old_;
};

// The names in `dir`, sorted.
std::vector<std::string> names_in(const std::filesystem::path& dir);

// The permission bits of `path` itself (a link is not followed); 0 when it
// cannot be read.
mode_t mode_of(const std::filesystem::path& path);

}  // namespace kestrova::testing

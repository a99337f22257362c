// What both installer tests (the installer in-process and the launch mode
// that runs it) start from: an AppImage in "apps" and an update directory
// beside it holding the candidate; and the changes to those files that an
// update must be refused over.
#pragma once

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/files.h"
#include "tests/support/temp_env.h"
#include "update/tests/appimage_bytes.h"

namespace kestrova::testing {

inline const std::string kOld = appimage_bytes("old app, version 0.4.0");
inline const std::string kNew = appimage_bytes("new app, version 0.5.0!");

// Members are public: the case tables' arrangements reach them.
class UpdateLayoutTest : public ::testing::Test {
 public:
  // The target (kOld, with `mode`) and the update directory `dir_name`
  // beside it, holding the candidate (kNew).
  void lay_out(std::filesystem::perms mode, const std::string& dir_name) {
    apps_ = std::filesystem::canonical(root_.path()) / "apps";
    std::filesystem::create_directory(apps_);
    target_ = apps_ / "Kestrova.AppImage";
    write_file(target_, kOld);
    std::filesystem::permissions(target_, mode);
    dir_ = apps_ / dir_name;
    std::filesystem::create_directory(dir_);
    write_file(dir_ / "candidate", kNew);
  }
  // Everything laid out afresh, for the next case of a table.
  void lay_out_again() {
    TearDown();
    std::filesystem::remove_all(apps_);
    SetUp();
  }

  // release.json with the first `from` in its text made `to`: its signature no longer holds.
  void edit_release(const std::string& from, const std::string& to) {
    std::string text = file_text(dir_ / "release.json");
    text.replace(text.find(from), from.size(), to);
    write_file(dir_ / "release.json", text);
  }
  // The target is a copy of the old app in a directory other than the update's.
  void put_target_elsewhere(std::filesystem::path& target) {
    std::filesystem::create_directory(root_.path() / "other");
    target = root_.path() / "other" / "Kestrova.AppImage";
    write_file(target, kOld);
  }
  // The target is a link in "apps" to such a copy.
  void link_target_elsewhere(std::filesystem::path& target) {
    std::filesystem::path real;
    put_target_elsewhere(real);
    target = apps_ / "Link.AppImage";
    std::filesystem::create_symlink(real, target);
  }
  // The candidate is a link to a file of the right bytes outside the directory.
  void link_candidate() {
    write_file(root_.path() / "elsewhere", kNew);
    std::filesystem::remove(dir_ / "candidate");
    std::filesystem::create_symlink(root_.path() / "elsewhere", dir_ / "candidate");
  }
  // The candidate with one bit of byte `at` flipped.
  void flip_candidate_byte(std::size_t at, char bit) {
    std::string bytes = kNew;
    bytes[at] ^= bit;
    write_file(dir_ / "candidate", bytes);
  }
  // The target is a directory in "apps".
  void target_a_directory(std::filesystem::path& target) {
    target = apps_ / "Dir.AppImage";
    std::filesystem::create_directory(target);
  }
  // The target is a fifo in "apps".
  void target_a_fifo(std::filesystem::path& target) {
    target = apps_ / "Fifo.AppImage";
    ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0);
  }

  TempDirectory root_;
  std::filesystem::path apps_, target_, dir_;
};

}  // namespace kestrova::testing

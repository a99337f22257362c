// Files an update must be refused over, made the same way for the installer
// in-process and for the launch mode that runs it: each changes the files the
// test laid out (an AppImage in `apps`, an update directory beside it) or
// where its target points. `root` is the test's own directory, outside `apps`.
#pragma once

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "tests/support/files.h"

namespace kestrova::testing {

// The target is a file of `bytes` in a directory other than the update's.
inline void put_target_elsewhere(const std::filesystem::path& root, std::filesystem::path& target,
                                 std::string_view bytes) {
  std::filesystem::create_directory(root / "other");
  target = root / "other" / "Kestrova.AppImage";
  write_file(target, bytes);
}

// The target is a link in `apps` to such a file elsewhere.
inline void link_target_elsewhere(const std::filesystem::path& root, const std::filesystem::path& apps,
                                  std::filesystem::path& target, std::string_view bytes) {
  std::filesystem::path real;
  put_target_elsewhere(root, real, bytes);
  target = apps / "Link.AppImage";
  std::filesystem::create_symlink(real, target);
}

// The candidate in `dir` is a link to a file of the right `bytes` in `root`.
inline void link_candidate(const std::filesystem::path& root, const std::filesystem::path& dir,
                           std::string_view bytes) {
  write_file(root / "elsewhere", bytes);
  std::filesystem::remove(dir / "candidate");
  std::filesystem::create_symlink(root / "elsewhere", dir / "candidate");
}

// The candidate in `dir` holds `bytes` with one bit of byte `at` flipped.
inline void flip_candidate_byte(const std::filesystem::path& dir, std::string bytes, std::size_t at,
                                char bit) {
  bytes[at] ^= bit;
  write_file(dir / "candidate", bytes);
}

// The target is a directory in `apps`.
inline void target_a_directory(const std::filesystem::path& apps, std::filesystem::path& target) {
  target = apps / "Dir.AppImage";
  std::filesystem::create_directory(target);
}

// The target is a fifo in `apps`.
inline void target_a_fifo(const std::filesystem::path& apps, std::filesystem::path& target) {
  target = apps / "Fifo.AppImage";
  ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0);
}

}  // namespace kestrova::testing

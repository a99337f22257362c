#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/fd_io.h"
#include "platform/random_name.h"
#include "platform/temp_files.h"
#include "tests/support/files.h"
#include "tests/support/temp_env.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using testing::mode_of;
using testing::names_in;
using testing::ScopedUmask;

TEST(FilesTest, RandomAlnumUsesLettersAndDigitsOnly) {
  EXPECT_EQ(random_alnum(0), "");
  std::set<char> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string name = random_alnum(62);
    ASSERT_EQ(name.size(), 62u);
    for (char c : name) {
      ASSERT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << name;
      seen.insert(c);
    }
  }
  // 12,400 draws leave no letter or digit out unless the alphabet is wrong.
  EXPECT_EQ(seen.size(), 62u);
  EXPECT_NE(random_alnum(32), random_alnum(32));
}

TEST(FilesTest, IsTempNameTable) {
  const std::pair<const char*, bool> cases[] = {
      {".tmpAb3xY9", true},   {".tmp000000", true},   {".tmpzzzzzz", true},
      {".tmp", false},        {".tmpabcde", false},   {".tmpabcdefg", false},
      {".tmpab-def", false},  {".tmpab_def", false},  {".tmpab def", false},
      {".tmp/abcde", false},  {".tmpabc.de", false},  {"xtmpabcdef", false},
      {".TMPabcdef", false},  {"tmpabcdefg", false},  {".tmpabcd\xc3\xa9", false},
      {"", false},            {"..tmpabcde", false},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(is_temp_name(name), expected) << name;
}

TEST(FilesTest, TempFileIsPrivateRandomAndDeletedWhenDropped) {
  testing::TempDirectory dir;
  fs::path path;
  {
    auto file = TempFile::create(dir.path());
    ASSERT_TRUE(file.ok()) << file.error().full_with_path();
    path = file->path();
    EXPECT_EQ(path.parent_path(), dir.path());
    EXPECT_TRUE(is_temp_name(path.filename())) << path;
    EXPECT_TRUE(fs::is_regular_file(path));
    EXPECT_EQ(mode_of(path), 0600u);
    ASSERT_TRUE(write_all(file->fd(), "hello").ok());
    ASSERT_TRUE(file->sync().ok());
    EXPECT_EQ(testing::file_text(path), "hello");
  }
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST(FilesTest, TempFileNamesDifferAndHonourPrefixAndMode) {
  testing::TempDirectory dir;
  ScopedUmask umask(022);
  auto a = TempFile::create(dir.path());
  auto b = TempFile::create(dir.path());
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(a->path(), b->path());

  auto custom = TempFile::create(dir.path(), 0666, "part-");
  ASSERT_TRUE(custom.ok());
  const std::string name = custom->path().filename();
  EXPECT_EQ(name.rfind("part-", 0), 0u);
  EXPECT_EQ(name.size(), 11u);
  EXPECT_EQ(mode_of(custom->path()), 0644u);
}

TEST(FilesTest, TempFileInAMissingDirectoryIsAnError) {
  testing::TempDirectory dir;
  auto missing = TempFile::create(dir.path() / "missing");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().full_with_path(), missing.error().path().string() + ": No such file or directory");
  EXPECT_EQ(missing.error().path().parent_path(), dir.path() / "missing");
}

TEST(FilesTest, TempFilePersistKeepsTheFile) {
  testing::TempDirectory dir;
  const auto target = dir.path() / "target";
  ASSERT_TRUE(write_file_atomically(target, "old").ok());
  fs::path temp_path;
  {
    auto file = TempFile::create(dir.path());
    ASSERT_TRUE(file.ok());
    temp_path = file->path();
    ASSERT_TRUE(write_all(file->fd(), "new").ok());
    ASSERT_TRUE(file->persist_as(target).ok());
  }
  EXPECT_FALSE(fs::exists(temp_path));
  EXPECT_EQ(testing::file_text(target), "new");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"target"});
}

TEST(FilesTest, TempFileFailedPersistStillDeletes) {
  testing::TempDirectory dir;
  fs::create_directory(dir.path() / "busy");
  fs::create_directory(dir.path() / "busy" / "inside");
  {
    auto file = TempFile::create(dir.path());
    ASSERT_TRUE(file.ok());
    EXPECT_FALSE(file->persist_as(dir.path() / "busy").ok());
  }
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"busy"});
}

TEST(FilesTest, TempFileReleaseAndMoveTransferOwnership) {
  testing::TempDirectory dir;
  fs::path released;
  {
    auto file = TempFile::create(dir.path());
    ASSERT_TRUE(file.ok());
    released = file->path();
    file->release();
  }
  EXPECT_TRUE(fs::exists(released));

  fs::path moved_path, replaced_path;
  {
    auto first = TempFile::create(dir.path());
    auto second = TempFile::create(dir.path());
    ASSERT_TRUE(first.ok() && second.ok());
    moved_path = first->path();
    replaced_path = second->path();
    TempFile moved(std::move(*first));
    EXPECT_TRUE(fs::exists(moved_path));
    *second = std::move(moved);  // the file second owned goes now
    EXPECT_FALSE(fs::exists(replaced_path));
    EXPECT_TRUE(fs::exists(moved_path));
    EXPECT_EQ(second->path(), moved_path);
  }
  EXPECT_FALSE(fs::exists(moved_path));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{released.filename()});
}

TEST(FilesTest, TempDirIsRemovedWithItsContents) {
  testing::TempDirectory dir;
  fs::path path;
  {
    auto temp = TempDir::create(dir.path());
    ASSERT_TRUE(temp.ok()) << temp.error().full_with_path();
    path = temp->path();
    EXPECT_EQ(path.parent_path(), dir.path());
    EXPECT_TRUE(is_temp_name(path.filename()));
    EXPECT_TRUE(fs::is_directory(path));
    fs::create_directories(path / "a" / "b");
    ASSERT_TRUE(write_file_atomically(path / "a" / "b" / "file", "x").ok());
    ASSERT_TRUE(write_file_atomically(path / "top", "y").ok());
    ::chmod((path / "a" / "b" / "file").c_str(), 0);
  }
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(names_in(dir.path()).empty());

  fs::path kept;
  {
    auto temp = TempDir::create(dir.path(), 0700);
    ASSERT_TRUE(temp.ok());
    EXPECT_EQ(mode_of(temp->path()), 0700u);
    kept = temp->release();
  }
  EXPECT_TRUE(fs::is_directory(kept));
  EXPECT_FALSE(TempDir::create(dir.path() / "missing").ok());
}

TEST(FilesTest, TempDirMoveKeepsOneOwner) {
  testing::TempDirectory dir;
  fs::path path;
  {
    auto temp = TempDir::create(dir.path());
    ASSERT_TRUE(temp.ok());
    path = temp->path();
    TempDir moved(std::move(*temp));
    EXPECT_TRUE(fs::exists(path));
  }
  EXPECT_FALSE(fs::exists(path));
}

TEST(FilesTest, TempDirOutOfNamesAndMissingParentAreErrors) {
  testing::TempDirectory dir;
  auto exhausted = TempDir::create(dir.path(), 0700, ".update-", 0);
  ASSERT_FALSE(exhausted.ok());
  EXPECT_EQ(exhausted.error().full_with_path(), "too many temporary files exist");
  auto missing = TempDir::create(dir.path() / "missing");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().full_with_path(), missing.error().path().string() + ": No such file or directory");
  EXPECT_EQ(missing.error().path().parent_path(), dir.path() / "missing");
  EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST(FilesTest, WriteFileAtomicallyReplacesAndLeavesNoTempFile) {
  testing::TempDirectory dir;
  const auto target = dir.path() / "schedule.json";
  ASSERT_TRUE(write_file_atomically(target, "a much longer first version").ok());
  EXPECT_EQ(testing::file_text(target), "a much longer first version");
  ASSERT_TRUE(write_file_atomically(target, "short").ok());
  EXPECT_EQ(testing::file_text(target), "short");
  ASSERT_TRUE(write_file_atomically(target, "").ok());
  EXPECT_EQ(testing::file_text(target), "");
  const std::string binary("\0\xff\n", 3);
  ASSERT_TRUE(write_file_atomically(target, binary).ok());
  EXPECT_EQ(testing::file_text(target), binary);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"schedule.json"});
}

TEST(FilesTest, WriteFileAtomicallyModeHonoursTheUmask) {
  testing::TempDirectory dir;
  {
    ScopedUmask umask(027);
    ASSERT_TRUE(write_file_atomically(dir.path() / "a", "x").ok());
    EXPECT_EQ(mode_of(dir.path() / "a"), 0640u);
  }
  {
    ScopedUmask umask(022);
    ASSERT_TRUE(write_file_atomically(dir.path() / "b", "x").ok());
    EXPECT_EQ(mode_of(dir.path() / "b"), 0644u);
    ASSERT_TRUE(write_file_atomically(dir.path() / "c", "x", 0600).ok());
    EXPECT_EQ(mode_of(dir.path() / "c"), 0600u);
    // Replacing gives the new file's mode, not the old one's.
    ::chmod((dir.path() / "b").c_str(), 0600);
    ASSERT_TRUE(write_file_atomically(dir.path() / "b", "y").ok());
    EXPECT_EQ(mode_of(dir.path() / "b"), 0644u);
  }
}

TEST(FilesTest, WriteFileAtomicallyFailuresLeaveNothingBehind) {
  testing::TempDirectory dir;
  EXPECT_FALSE(write_file_atomically(dir.path() / "missing" / "file", "x").ok());
  fs::create_directories(dir.path() / "taken" / "inside");
  EXPECT_FALSE(write_file_atomically(dir.path() / "taken", "x").ok());
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"taken"});
}

TEST(FilesTest, ReadFileHonoursTheCap) {
  testing::TempDirectory dir;
  const auto path = dir.path() / "data";
  std::string data(200000, 'q');
  data[0] = 'a';
  data.back() = 'z';
  ASSERT_TRUE(write_file_atomically(path, data).ok());
  auto exact = read_file(path, data.size());
  ASSERT_TRUE(exact.ok());
  EXPECT_EQ(*exact, data);
  auto over = read_file(path, data.size() - 1);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().full_with_path(), "File too large");
  EXPECT_FALSE(read_file(path, 10).ok());

  ASSERT_TRUE(write_file_atomically(dir.path() / "empty", "").ok());
  auto empty = read_file(dir.path() / "empty", 0);
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, "");

  auto missing = read_file(dir.path() / "missing", 100);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().full_with_path(), (dir.path() / "missing").string() + ": No such file or directory");
  EXPECT_FALSE(read_file(dir.path(), 100).ok());
  // The cap also ends a file that never ends.
  EXPECT_FALSE(read_file("/dev/zero", 1 << 20).ok());
}

}  // namespace
}  // namespace kestrova

#include "platform/error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/fd_io.h"
#include "tests/support/temp_env.h"

namespace kestrova {
namespace {

TEST(ErrorTest, FullJoinsTheChainOutermostFirst) {
  Error inner("No such file or directory");
  Error error = inner.wrap("open schedule").wrap("Could not load");
  EXPECT_EQ(error.message(), "Could not load");
  EXPECT_EQ(error.causes(), (std::vector<std::string>{"open schedule", "No such file or directory"}));
  EXPECT_EQ(error.full_with_path(), "Could not load: open schedule: No such file or directory");
  EXPECT_EQ(inner.full_with_path(), "No such file or directory");
  EXPECT_TRUE(inner.causes().empty());
}

TEST(ErrorTest, FromErrnoUsesTheSystemText) {
  EXPECT_EQ(Error::from_errno(ENOENT).full_with_path(), "No such file or directory");
  EXPECT_EQ(Error::from_errno(EACCES).message(), "Permission denied");
  EXPECT_EQ(Error::from_errno(99999).message(), "Unknown error 99999");
}

// The two full forms differ only in the path, which the one with it names
// once, just before the system's words, however often the error was wrapped.
TEST(ErrorTest, TheFullFormsWithAndWithoutAnOsErrorsPath) {
  Error os = Error::os("/data/a.txt", ENOENT);
  EXPECT_EQ(os.message(), "No such file or directory");
  EXPECT_EQ(os.path(), "/data/a.txt");
  Error twice = os.wrap("open schedule").wrap("Could not load");
  EXPECT_EQ(twice.path(), "/data/a.txt");
  EXPECT_EQ(twice.message(), "Could not load");
  EXPECT_EQ(twice.causes(), (std::vector<std::string>{"open schedule", "No such file or directory"}));
  EXPECT_TRUE(Error::from_errno(ENOENT).path().empty());
  struct Case {
    Error error;
    const char* with_path;
    const char* without_path;
  };
  const Case cases[] = {
      {os, "/data/a.txt: No such file or directory", "No such file or directory"},
      {twice, "Could not load: open schedule: /data/a.txt: No such file or directory",
       "Could not load: open schedule: No such file or directory"},
      {Error("Miner exited unexpectedly"), "Miner exited unexpectedly", "Miner exited unexpectedly"},
      {Error("outer", Error("inner")), "outer: inner", "outer: inner"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.error.full_with_path(), c.with_path);
    EXPECT_EQ(c.error.full_without_path(), c.without_path);
  }
}

TEST(ErrorTest, AFailedReadOfARealFileNamesItInTheFullForm) {
  testing::TempDirectory dir;
  const std::filesystem::path missing = dir.path() / "schedule.json";
  Result<std::string> read = read_file(missing, 100);
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().wrap("Could not load").full_with_path(),
            "Could not load: " + missing.string() + ": No such file or directory");
}

TEST(ErrorTest, ResultHoldsValueOrError) {
  Result<int> ok = 7;
  ASSERT_TRUE(ok.ok());
  EXPECT_TRUE(static_cast<bool>(ok));
  EXPECT_EQ(*ok, 7);

  Result<int> failed = Error("bad");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "bad");

  // Move-only values pass through.
  Result<std::unique_ptr<int>> owned = std::make_unique<int>(3);
  std::unique_ptr<int> taken = std::move(owned).value();
  ASSERT_TRUE(taken);
  EXPECT_EQ(*taken, 3);

  // A Result of a string is not confused with its error.
  Result<std::string> text = std::string("hello");
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text->size(), 5u);
}

TEST(ErrorTest, StatusIsOkUnlessGivenAnError) {
  EXPECT_TRUE(Status().ok());
  EXPECT_TRUE(Status::Ok().ok());
  Status failed = Error("disk full").wrap("save");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().full_with_path(), "save: disk full");
}

}  // namespace
}  // namespace kestrova

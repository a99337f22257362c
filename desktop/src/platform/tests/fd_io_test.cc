#include "platform/fd_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/atomic_file.h"
#include "platform/unique_fd.h"
#include "tests/support/pipe.h"
#include "tests/support/temp_env.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;

// Several times a pipe's buffer and not a multiple of the read size, so both
// short writes and partial chunks happen.
std::string big_text() {
  std::string text(1000003, 'x');
  for (std::size_t i = 0; i < text.size(); i += 997) text[i] = static_cast<char>('a' + i % 26);
  return text;
}

TEST(FdIoTest, WriteAllAndReadAllCarryAStreamWhole) {
  const std::string text = big_text();
  testing::Pipe pipe;
  std::thread writer([&] {
    EXPECT_TRUE(write_all(pipe.write_end.get(), text).ok());
    pipe.write_end.reset();
  });
  auto got = read_all(pipe.read_end.get(), text.size());
  writer.join();
  ASSERT_TRUE(got.ok()) << got.error().full_with_path();
  EXPECT_EQ(*got, text);
}

TEST(FdIoTest, ReadAllStopsAtTheLimit) {
  UniqueFd zero(::open("/dev/zero", O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(zero);
  auto endless = read_all(zero.get(), 100000);
  ASSERT_FALSE(endless.ok());
  EXPECT_EQ(endless.error().full_with_path(), "File too large");

  UniqueFd null(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  auto empty = read_all(null.get(), 0);
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, "");
}

TEST(FdIoTest, ReadAllUntilEndsAtTheStreamsEndTheLimitOrTheDeadline) {
  const std::string text = big_text();
  const auto later = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  testing::Pipe whole;
  std::thread writer([&] {
    EXPECT_TRUE(write_all(whole.write_end.get(), text).ok());
    whole.write_end.reset();
  });
  auto got = read_all_until(whole.read_end.get(), later, text.size());
  writer.join();
  ASSERT_TRUE(got.ok()) << got.error().full_with_path();
  EXPECT_EQ(*got, text);

  UniqueFd zero(::open("/dev/zero", O_RDONLY | O_CLOEXEC));
  EXPECT_EQ(read_all_until(zero.get(), later, 100000).error().full_with_path(), "File too large");

  // A writer that keeps its end open and says nothing.
  testing::Pipe silent;
  auto soon = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
  EXPECT_EQ(read_all_until(silent.read_end.get(), soon, 100).error().full_with_path(), "Timed out");
}

TEST(FdIoTest, ReadUpToStopsAtTheCountOrTheEnd) {
  testing::Pipe pipe;
  ASSERT_TRUE(write_all(pipe.write_end.get(), "abc").ok());
  EXPECT_EQ(*read_up_to(pipe.read_end.get(), 2), "ab");
  pipe.write_end.reset();
  EXPECT_EQ(*read_up_to(pipe.read_end.get(), 5), "c");
  EXPECT_EQ(*read_up_to(pipe.read_end.get(), 1), "");
}

TEST(FdIoTest, FailuresAreTheSystemsErrors) {
  testing::TempDirectory dir;
  UniqueFd directory(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  EXPECT_EQ(read_all(directory.get(), 100).error().full_with_path(), "Is a directory");
  EXPECT_EQ(write_all(directory.get(), "x").error().full_with_path(), "Bad file descriptor");
  EXPECT_TRUE(write_all(directory.get(), "").ok());  // nothing to write, no call made
}

TEST(FdIoTest, ReadChunksStopsAtTheSinksError) {
  UniqueFd zero(::open("/dev/zero", O_RDONLY | O_CLOEXEC));
  int calls = 0;
  Status read = read_chunks(zero.get(), [&](std::string_view chunk) -> Status {
    EXPECT_LE(chunk.size(), kReadChunkSize);
    return ++calls == 3 ? Status(Error("full")) : Status::Ok();
  });
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().full_with_path(), "full");
  EXPECT_EQ(calls, 3);
}

TEST(FdIoTest, CopyFdCopiesTheRestOfAFile) {
  testing::TempDirectory dir;
  const std::string text = big_text();
  ASSERT_TRUE(write_file_atomically(dir.path() / "from", text).ok());
  UniqueFd in(::open((dir.path() / "from").c_str(), O_RDONLY | O_CLOEXEC));
  UniqueFd out(::open((dir.path() / "to").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  ASSERT_TRUE(in && out);
  ASSERT_EQ(::lseek(in.get(), 10, SEEK_SET), 10);
  ASSERT_TRUE(copy_fd(in.get(), out.get()).ok());
  EXPECT_EQ(*read_file(dir.path() / "to", text.size()), text.substr(10));
}

}  // namespace
}  // namespace kestrova

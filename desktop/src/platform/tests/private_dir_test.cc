// A directory only its user may enter, made or mended.
#include "platform/private_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "tests/support/temp_env.h"

namespace kestrova {
namespace {

using testing::TempDirectory;

TEST(PrivateDir, CreatedAndKeptPrivate) {
  TempDirectory dir;
  auto webview = dir.path() / "KestrovaDesk" / "webview";
  mode_t old_mask = ::umask(0);
  ASSERT_TRUE(ensure_private_dir(webview).ok());
  struct stat info {};
  ASSERT_EQ(::stat(webview.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  ASSERT_EQ(::chmod(webview.c_str(), 0755), 0);
  ASSERT_TRUE(ensure_private_dir(webview).ok());
  ASSERT_EQ(::stat(webview.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  ::umask(old_mask);
  std::ofstream(dir.path() / "file") << "x";
  EXPECT_FALSE(ensure_private_dir(dir.path() / "file").ok());
}

}  // namespace
}  // namespace kestrova

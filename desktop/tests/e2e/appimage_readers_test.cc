// The build's AppImage as tools written elsewhere read it: Debian's
// libappimage for its type, where its image starts and what it holds, then
// the desktop's validators on the files libappimage takes out of it.
#include <appimage/appimage.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "tests/support/child_processes.h"
#include "tests/support/files.h"
#include "tests/support/temp_env.h"

namespace kestrova::testing {
namespace {

namespace fs = std::filesystem;

const fs::path kAppImage = KESTROVA_E2E_FIRST_APPIMAGE;
const fs::path kRuntime = KESTROVA_APPIMAGE_RUNTIME;
const std::string kDesktop = "com.kestrova.Kestrova.desktop";
const std::string kMetainfo = "usr/share/metainfo/com.kestrova.Kestrova.metainfo.xml";

// A null list yields an empty set, so the caller then reports each expected name as missing.
std::set<std::string> listing(const fs::path& appimage) {
  std::set<std::string> out;
  char** list = appimage_list_files(appimage.c_str());
  for (char** at = list; at != nullptr && *at != nullptr; ++at) {
    std::string name = *at;
    // "./usr/bin/kestrova" becomes "usr/bin/kestrova"; ".DirIcon" has no slash after its dot and
    // stays whole.
    if (name.rfind("./", 0) == 0) name.erase(0, 2);
    out.insert(name);
  }
  appimage_string_list_free(list);
  return out;
}

TEST(AppImageReaders, LibAppImageSeesTypeTwoWithItsImageAfterTheRuntime) {
  EXPECT_EQ(appimage_get_type(kAppImage.c_str(), false), 2);
  // The image follows the runtime directly, so its offset equals the runtime's file size: a
  // runtime of 1000 bytes puts it at offset 1000.
  EXPECT_EQ(appimage_get_payload_offset(kAppImage.c_str()), static_cast<off_t>(fs::file_size(kRuntime)));
  const std::set<std::string> files = listing(kAppImage);
  for (const std::string& name : {std::string("AppRun"), kDesktop, std::string("com.kestrova.Kestrova.png"),
                                  std::string(".DirIcon"), std::string("usr/bin/kestrova"), kMetainfo}) {
    EXPECT_TRUE(files.count(name)) << name << " is not listed";
  }
}

TEST(AppImageReaders, FilesTakenOutOfItValidate) {
  TempDirectory out;
  struct Extracted {
    std::string inside;
    std::vector<std::string> validate;  // the file's path goes last
  };
  const Extracted cases[] = {
      {kDesktop, {"desktop-file-validate"}},
      {"usr/share/applications/" + kDesktop, {"desktop-file-validate"}},
      {kMetainfo, {"appstreamcli", "validate", "--no-net", "--pedantic"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.inside);
    const fs::path target = out.path() / fs::path(c.inside).filename();
    // Both desktop entries share one file name and so one target. Without this removal, the first
    // one's copy would satisfy the existence check for the second.
    fs::remove(target);
    // The call returns no status, so the file's existence is the only sign that it worked.
    appimage_extract_file_following_symlinks(kAppImage.c_str(), c.inside.c_str(), target.c_str());
    ASSERT_TRUE(fs::exists(target)) << "libappimage extracted nothing";
    std::vector<std::string> argv = c.validate;
    argv.push_back(target.string());
    ProgramRun run = run_program(argv);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
  }

  // The icon behind .DirIcon is the 256-pixel PNG.
  char* buffer = nullptr;
  unsigned long size = 0;
  // The library allocates the buffer and the caller frees it, which is done once the bytes are
  // copied into the string.
  ASSERT_TRUE(appimage_read_file_into_buffer_following_symlinks(kAppImage.c_str(), ".DirIcon", &buffer, &size));
  std::string icon(buffer, size);
  std::free(buffer);
  EXPECT_EQ(icon.substr(0, 8), "\x89PNG\r\n\x1a\n");
  // In a PNG, 8 signature bytes, a 4-byte chunk length and the 4-byte chunk type precede the
  // width, at offset 16. Width and height are big-endian, so 0 0 1 0 reads as 256. The explicit
  // length 8 is needed because the literal begins with a null byte and would otherwise give an
  // empty string.
  EXPECT_EQ(icon.substr(16, 8), std::string("\0\0\1\0\0\0\1\0", 8));
}

}  // namespace
}  // namespace kestrova::testing

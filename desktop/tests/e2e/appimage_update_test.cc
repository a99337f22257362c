// The self-update on real AppImages, end to end. The build makes two
// AppImages of the end-to-end program the way a release is made (laid out,
// libraries bundled, packed with the build's runtime; see CMakeLists.txt):
// the first as this build is, the second the same plus a marker file at the
// top of its image, which tells a running program's image apart. Each test
// starts the first through its runtime, so FUSE really mounts it, while the
// dev server offers the second as a newer signed release.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include "dev_server.h"
#include "tests/support/child_processes.h"
#include "tests/support/e2e_program.h"
#include "tests/support/files.h"
#include "tests/support/temp_env.h"
#include "tests/support/x_windows.h"

namespace kestrova::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

const fs::path kFirst = KESTROVA_E2E_FIRST_APPIMAGE;
const fs::path kSecond = KESTROVA_E2E_SECOND_APPIMAGE;
const fs::path kRuntime = KESTROVA_APPIMAGE_RUNTIME;
const char kMarker[] = "second-appimage";
const char kName[] = "Kestrova-x86_64.AppImage";
const std::string kTitle = "Kestrova v0.4.0";
const std::string kReady = "Update downloaded and verified. It installs when you close the app.";
const std::string kFailed = "Update download failed. Will retry automatically.";
const std::string kUpdatePrefix = ".kestrova-desk-update-";
const fs::path kShots = KESTROVA_BUILD_DIR "/e2e-screenshots";

std::string proc_text(pid_t pid, const char* name) {
  return file_text("/proc/" + std::to_string(pid) + "/" + name);
}

std::optional<std::string> environ_value(pid_t pid, const std::string& name) {
  std::string env = proc_text(pid, "environ");
  std::istringstream entries(env);
  for (std::string entry; std::getline(entries, entry, '\0');) {
    if (entry.compare(0, name.size() + 1, name + "=") == 0) return entry.substr(name.size() + 1);
  }
  return std::nullopt;
}

// The files named `name` that the process has mapped.
std::set<std::string> mapped(pid_t pid, const std::string& name) {
  std::istringstream maps(proc_text(pid, "maps"));
  std::set<std::string> out;
  for (std::string line; std::getline(maps, line);) {
    auto slash = line.find('/');
    if (slash != std::string::npos && fs::path(line.substr(slash)).filename() == name) out.insert(line.substr(slash));
  }
  return out;
}

// Whether `dir` is a mount point in the test's view (/proc/self/mountinfo).
bool mounted(const fs::path& dir) {
  std::istringstream info(file_text("/proc/self/mountinfo"));
  for (std::string line; std::getline(info, line);) {
    std::istringstream fields(line);
    std::string id, parent, dev, root, point;
    fields >> id >> parent >> dev >> root >> point;
    if (point == dir.string()) return true;
  }
  return false;
}

std::vector<fs::path> update_dirs(const fs::path& folder) {
  std::vector<fs::path> out;
  for (const auto& name : names_in(folder)) {
    if (name.rfind(kUpdatePrefix, 0) == 0) out.push_back(folder / name);
  }
  return out;
}

void place_first(const fs::path& path) {
  fs::create_directories(path.parent_path());
  fs::copy_file(kFirst, path, fs::copy_options::overwrite_existing);
  fs::permissions(path, fs::perms(0755));
}

bool notice_has(const json& s, const std::string& text) {
  if (!s["notice"].is_object() || s["notice"]["shown"] != true) return false;
  for (const auto& line : s["notice"]["lines"]) {
    if (line["text"] == text) return true;
  }
  return false;
}

// The program as the runtime started it.
struct Running {
  pid_t shell = 0;    // kestrova itself (AppRun execs it)
  fs::path appdir;    // the mount point the runtime made
  std::string appimage;
};

class AppImageUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<DevServer>(
        std::vector<std::string>{"--update=available", "--artifact=" + kSecond.string()});
  }

  void TearDown() override {
    if (HasFailure()) {
      for (int i = 1; i <= starts_; ++i) {
        std::cerr << "start " << i << ", standard error:\n" << file_text(log(i)) << "\n";
      }
      screenshot(kShots, std::string("failed-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    program_.reset();
    server_.reset();
  }

  fs::path log(int start) const { return home_.path() / ("kestrova-" + std::to_string(start) + ".log"); }

  // Starts the AppImage at `path` (as a desktop would, by its path; after
  // `prefix`, a program that execs it) and waits until the runtime has
  // started the program inside it.
  Running start(const fs::path& path, std::vector<std::string> prefix = {}) {
    program_.reset();
    prefix.push_back(path.string());
    E2eStart how{server_->proxy(), home_.path() / "data", Card::kNvidia, prefix,
                 {{"APPDIR", std::nullopt}, {"APPIMAGE_EXTRACT_AND_RUN", std::nullopt}}, log(++starts_)};
    program_ = std::make_unique<E2eProgram>(how);
    Running run;
    for (int i = 0; i < 600 && run.appdir.empty(); ++i) {
      for (pid_t pid : children_running(program_->pid(), "kestrova")) {
        auto appdir = environ_value(pid, "APPDIR");
        if (!appdir) continue;
        run.shell = pid;
        run.appdir = *appdir;
        run.appimage = environ_value(pid, "APPIMAGE").value_or("");
      }
      if (run.appdir.empty()) std::this_thread::sleep_for(50ms);
    }
    EXPECT_FALSE(run.appdir.empty()) << "the runtime never started kestrova";
    return run;
  }

  json notice(const std::string& text) {
    auto s = server_->wait_snapshot([&](const json& s) { return notice_has(s, text); }, 90s);
    if (!s) {
      ADD_FAILURE() << "the page never showed \"" << text << "\"";
      return json();
    }
    return *s;
  }

  // Closes the main window as a window manager would; the program's exit status.
  std::optional<ExitStatus> close(const Running& run) {
    auto main = wait_window(run.shell, [](const XWindow& w) { return w.title == kTitle; }, 10s);
    if (!main) {
      ADD_FAILURE() << "no main window";
      return std::nullopt;
    }
    if (!request_close(main->id)) ADD_FAILURE() << "could not ask the window to close";
    return program_->wait_exit(60s);
  }

  // Starts the AppImage at `path` again and tells which image runs.
  bool second_runs(const fs::path& path) {
    Running run = start(path);
    bool second = !run.appdir.empty() && mounted(run.appdir) && fs::exists(run.appdir / kMarker);
    program_.reset();
    return second;
  }

  TempDirectory home_;
  std::unique_ptr<DevServer> server_;
  std::unique_ptr<E2eProgram> program_;
  int starts_ = 0;
};

// The AppImage a user starts by its own path, and one started through a
// symbolic link in another folder: the runtime names the real file, so the
// download lands beside it and the close replaces it; the link still leads to it.
struct CloseCase {
  const char* name;
  bool through_link;
};

void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.name; }

class AppImageCloseTest : public AppImageUpdateTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(AppImageCloseTest, TheSecondAppImageReplacesTheFirst) {
  const fs::path image = home_.path() / "apps" / kName;
  place_first(image);
  fs::path started = image;
  if (GetParam().through_link) {
    started = home_.path() / "bin" / "kestrova";
    fs::create_directories(started.parent_path());
    fs::create_symlink(image, started);
  }

  Running run = start(started);
  ASSERT_FALSE(run.appdir.empty());
  json shown = notice(kReady);
  ASSERT_FALSE(shown.is_null());
  EXPECT_EQ(shown["notice"]["lines"][0]["text"], "Update available: Kestrova 0.5.0 (you have 0.4.0).");
  screenshot(kShots, std::string("appimage-update-ready-") + GetParam().name);

  // The first image runs from its FUSE mount, with the libraries bundled in it.
  EXPECT_EQ(run.appimage, fs::canonical(image).string());
  EXPECT_TRUE(mounted(run.appdir));
  EXPECT_FALSE(fs::exists(run.appdir / kMarker));
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(run.shell) + "/exe"), run.appdir / "usr/bin/kestrova");
  for (const char* lib : {"libcurl.so.4", "libssl.so.3", "libcrypto.so.3"}) {
    EXPECT_EQ(mapped(run.shell, lib), std::set<std::string>{(run.appdir / "usr/lib" / lib).string()}) << lib;
  }
  auto web = children_running(run.shell, "WebKitWebProcess");
  ASSERT_FALSE(web.empty()) << "no web process";
  EXPECT_EQ(mapped(web[0], "kestrova-page-bridge.so"),
            std::set<std::string>{(run.appdir / "usr/lib/kestrova/web-extensions/kestrova-page-bridge.so").string()});

  // Downloaded and verified beside the real file, not in the mount nor beside the link.
  auto dirs = update_dirs(image.parent_path());
  ASSERT_EQ(dirs.size(), 1u);
  EXPECT_EQ(file_text(dirs[0] / "candidate"), file_text(kSecond));
  EXPECT_TRUE(fs::exists(dirs[0] / "release.json"));
  EXPECT_TRUE(update_dirs(run.appdir).empty());
  if (GetParam().through_link) {
    EXPECT_TRUE(update_dirs(started.parent_path()).empty());
  }

  auto status = close(run);
  ASSERT_TRUE(status) << "the program did not end after its window closed";
  EXPECT_EQ(*status, ExitStatus::exited(0));
  EXPECT_FALSE(mounted(run.appdir));

  EXPECT_EQ(file_text(image), file_text(kSecond));
  EXPECT_EQ(mode_of(image), 0755u);
  EXPECT_EQ(file_text(dirs[0] / "previous.AppImage"), file_text(kFirst));
  EXPECT_EQ(mode_of(dirs[0] / "previous.AppImage"), 0755u);
  EXPECT_FALSE(fs::exists(dirs[0] / "candidate"));
  if (GetParam().through_link) {
    EXPECT_TRUE(fs::is_symlink(started));
    EXPECT_EQ(fs::read_symlink(started), image);
  }
  EXPECT_TRUE(second_runs(started));
}

INSTANTIATE_TEST_SUITE_P(, AppImageCloseTest,
                         ::testing::Values(CloseCase{"ByItsPath", false}, CloseCase{"ThroughASymbolicLink", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The program is ended without closing its window (the download stays, not
// installed), then an outside caller installs it through the AppImage itself.
TEST_F(AppImageUpdateTest, ApplyUpdateFromTheCommandLine) {
  const fs::path image = home_.path() / "apps" / kName;
  place_first(image);
  Running run = start(image);
  ASSERT_FALSE(run.appdir.empty());
  ASSERT_FALSE(notice(kReady).is_null());
  ASSERT_EQ(kill(program_->pid(), SIGTERM), 0);
  auto ended = program_->wait_exit(30s);
  ASSERT_TRUE(ended);
  EXPECT_EQ(*ended, ExitStatus::exited(128 + SIGTERM));
  EXPECT_FALSE(mounted(run.appdir));
  EXPECT_EQ(file_text(image), file_text(kFirst));
  auto dirs = update_dirs(image.parent_path());
  ASSERT_EQ(dirs.size(), 1u);

  auto applied = run_program({image.string(), "--apply-update", dirs[0].string(), image.string()});
  EXPECT_EQ(applied.status, 0) << applied.err;
  EXPECT_EQ(applied.out, "");
  EXPECT_EQ(applied.err, "");
  EXPECT_EQ(file_text(image), file_text(kSecond));
  EXPECT_EQ(mode_of(image), 0755u);
  EXPECT_EQ(file_text(dirs[0] / "previous.AppImage"), file_text(kFirst));
  EXPECT_FALSE(fs::exists(dirs[0] / "candidate"));
  EXPECT_TRUE(second_runs(image));
}

// A folder the user cannot write: the download fails, the page says so,
// closing ends the program normally and the AppImage stays as it was. A
// read-only mount stops every user; a folder without write permission stops
// any user without the power to override it, which root gives up here
// through setpriv (its capabilities to pass file permissions dropped).
struct UnwritableCase {
  const char* name;
  bool read_only_mount;
  const char* why;  // the system's reason, in the console line
};

void PrintTo(const UnwritableCase& c, std::ostream* os) { *os << c.name; }

class AppImageUnwritableFolderTest : public AppImageUpdateTest, public ::testing::WithParamInterface<UnwritableCase> {
 protected:
  void TearDown() override {
    AppImageUpdateTest::TearDown();
    shelf_.reset();
    if (!locked_.empty()) fs::permissions(locked_, fs::perms(0755));
  }
  // A read-only mount of a folder holding the first AppImage: an image of
  // it behind the build's runtime, mounted by the runtime's own option.
  fs::path mount_shelf() {
    const fs::path src = home_.path() / "shelf";
    place_first(src / kName);
    auto made = run_program({"mksquashfs", src.string(), (home_.path() / "shelf.img").string(), "-noappend",
                             "-quiet", "-no-progress", "-all-root"});
    EXPECT_EQ(made.status, 0) << made.err;
    const fs::path shelf = home_.path() / "Shelf.AppImage";
    {
      std::ofstream out(shelf, std::ios::binary);
      out << file_text(kRuntime) << file_text(home_.path() / "shelf.img");
    }
    fs::permissions(shelf, fs::perms(0755));
    shelf_ = TestChild::start({shelf.string(), "--appimage-mount"});
    if (!shelf_) return {};
    auto line = shelf_->read_line(30s);
    EXPECT_TRUE(line) << "the runtime printed no mount point";
    return line ? fs::path(*line) : fs::path();
  }
  std::optional<TestChild> shelf_;
  fs::path locked_;
};

TEST_P(AppImageUnwritableFolderTest, TheDownloadFailsAndTheAppImageStays) {
  fs::path folder;
  std::vector<std::string> prefix;
  if (GetParam().read_only_mount) {
    folder = mount_shelf();
    ASSERT_FALSE(folder.empty());
    ASSERT_TRUE(mounted(folder));
  } else {
    if (geteuid() == 0) prefix = {KESTROVA_SETPRIV, "--bounding-set=-dac_override,-dac_read_search,-fowner", "--"};
    folder = home_.path() / "locked";
    place_first(folder / kName);
    fs::permissions(folder, fs::perms(0555));
    locked_ = folder;
  }
  const fs::path image = folder / kName;
  const std::vector<std::string> before = names_in(folder);

  Running run = start(image, prefix);
  ASSERT_FALSE(run.appdir.empty());
  EXPECT_EQ(run.appimage, image.string());
  json shown = notice(kFailed);
  ASSERT_FALSE(shown.is_null());
  EXPECT_FALSE(notice_has(shown, kReady));
  std::string err = file_text(log(1));
  EXPECT_NE(err.find("Kestrova update: "), std::string::npos) << err;
  EXPECT_NE(err.find(GetParam().why), std::string::npos) << err;

  auto status = close(run);
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, ExitStatus::exited(0));
  EXPECT_EQ(names_in(folder), before);
  EXPECT_EQ(file_text(image), file_text(kFirst));
  EXPECT_EQ(mode_of(image), 0755u);
}

INSTANTIATE_TEST_SUITE_P(, AppImageUnwritableFolderTest,
                         ::testing::Values(UnwritableCase{"ReadOnlyMount", true, "Read-only file system"},
                                           UnwritableCase{"FolderWithoutWritePermission", false,
                                                          "Permission denied"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrova::testing

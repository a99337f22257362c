// The AppImage runtime, run for real: tiny AppImages are made at test time
// (mksquashfs, zstd) from an AppDir whose AppRun is test_app, and started
// as root and as the unprivileged user nobody, whose mount goes through the
// setuid fusermount3 as on a user's desktop. Every run happens inside a
// mount namespace the suite owns (run_in), with a FUSE device node anyone
// may open, so nothing on the machine is changed; the namespace's
// mountinfo shows what the runs left mounted.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "appimage/elf_layout.h"
#include "platform/fd_io.h"
#include "platform/random_name.h"
#include "platform/spawn.h"
#include "platform/temp_files.h"
#include "tests/support/child_processes.h"
#include "tests/support/eventually.h"
#include "tests/support/files.h"

namespace kestrova::appimage {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::eventually;
using testing::file_text;
using testing::write_file;

constexpr uid_t kNobody = 65534;
// Only a safety net against a hang, never a measure of speed.
constexpr auto kRunLimit = 60s;

enum class User { kRoot, kNobody };

// Splits at newlines without making an empty last line: "a\nb\n" gives {"a", "b"}, since start
// reaches 4, the size, after the second newline. Empty lines in between are kept, and text without
// a final newline still yields its last line. Tests count stderr lines with this.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// The value of the first "key=value" line for `key`, or nothing.
std::optional<std::string> value_of(const std::string& out, const std::string& key) {
  // The "=" is part of the match, so a longer key with the same beginning is not taken. For key
  // "cwd" and the line "cwd=/work", substr starts at 4 and returns "/work".
  for (const std::string& line : lines_of(out))
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  return std::nullopt;
}

// rfind with position 0 can match only at the very start, so the rest of the text is not searched.
bool starts_with(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// Names come out sorted, each followed by a space, so a directory holding just squashfs-root gives
// "squashfs-root ". A directory that cannot be opened gives "", the same as an empty one.
std::string contents(const fs::path& dir) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) names.insert(entry.path().filename().string());
  std::string out;
  for (const auto& name : names) out += name + " ";
  return out;
}

// Gives `path` and what lies below it to `uid`, which serves as the group id too. lchown and
// symlink_status act on a link itself, and the recursive iterator does not enter linked
// directories, so a link that points outside the tree leaves its target's owner alone.
void chown_tree(const fs::path& path, uid_t uid) {
  ASSERT_EQ(::lchown(path.c_str(), uid, uid), 0) << path;
  if (!fs::is_directory(fs::symlink_status(path))) return;
  for (const auto& entry : fs::recursive_directory_iterator(path))
    ASSERT_EQ(::lchown(entry.path().c_str(), uid, uid), 0) << entry.path();
}

// Runs mksquashfs on `dir` into `image`; `extra` are further options.
void make_squashfs(const fs::path& dir, const fs::path& image, const std::vector<std::string>& extra = {}) {
  // -noappend replaces an image left at the same path, which happens when a test builds the same
  // name for several cases; without it mksquashfs would add to the old image. -all-root records
  // root as the owner of the entries, whoever owns them on disk.
  SpawnOptions options;
  options.args = {"mksquashfs", dir.string(), image.string(), "-comp", "zstd", "-noappend", "-all-root",
                  "-no-progress", "-quiet"};
  options.args.insert(options.args.end(), extra.begin(), extra.end());
  options.search_path = true;
  options.err = StdioAction::inherit();
  Result<Child> child = spawn(options);
  ASSERT_TRUE(child.ok()) << child.error().full_with_path();
  Result<ExitStatus> status = child->reap();
  ASSERT_TRUE(status.ok() && status->success()) << "mksquashfs failed";
}

// The namespace every run happens in, for the whole suite.
struct Namespace {
  // Both /proc paths below name this process, so they are valid only while it lives. It has to run
  // until the last test of the suite has finished.
  Child keeper;
  TempDir dir;
  std::string ns_file;
  std::string mountinfo_file;
};
Namespace* the_namespace = nullptr;

// A run of the runtime, finished or still going.
struct Started {
  Child child;
  UniqueFd err;  // a memfd: nothing can fill it up
  // Output that read_line has taken from the pipe but not returned. finish puts it in front of
  // what it reads itself, so no bytes are lost between the two.
  std::string buffered;

  // Returns the next line of the program's output without its newline. Nothing is returned when
  // the deadline passes, the output ends or reading fails; an unfinished line then stays in
  // `buffered`. Bytes beyond the newline are kept for the next call, so "ready x\nsig" returns
  // "ready x" and keeps "sig".
  std::optional<std::string> read_line(Clock::time_point deadline) {
    while (true) {
      const std::size_t end = buffered.find('\n');
      if (end != std::string::npos) {
        std::string line = buffered.substr(0, end);
        buffered.erase(0, end + 1);
        return line;
      }
      // Rounded up, because 0.4 ms left would otherwise become 0 and end the wait before its
      // deadline.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return std::nullopt;
      struct pollfd pfd = {child.out().get(), POLLIN, 0};
      // A timeout and an interrupted poll both go back to the top, where the time left is worked
      // out again and decides.
      if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(child.out().get(), buffer, sizeof buffer);
      if (n <= 0) return std::nullopt;
      buffered.append(buffer, static_cast<std::size_t>(n));
    }
  }

  std::string err_text() const {
    std::string text;
    struct stat st;
    // The memfd's size is what has been written so far, so this also works while the program runs.
    // pread takes its own offset: the child writes through the same open file, and a plain read
    // would move its write position.
    if (::fstat(err.get(), &st) != 0) return text;
    text.resize(static_cast<std::size_t>(st.st_size));
    if (::pread(err.get(), text.data(), text.size(), 0) < 0) text.clear();
    return text;
  }
};

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

struct Invocation {
  std::vector<std::string> args = {};
  // Added after start()'s own settings, so a TMPDIR or APPIMAGE_EXTRACT_AND_RUN given here has to
  // win over the default for the same name.
  std::vector<std::pair<std::string, std::optional<std::string>>> env = {};
  std::vector<std::string> run_in = {};  // further run_in options (--over ..., --small-tmpfs ...)
  std::optional<fs::path> program = {};  // what is started (default: the test's AppImage)
};

// Each test runs once per User. The suite shares one keeper process and its mount namespace, while
// each test gets fresh directories and a freshly built AppImage. A test body describes a run as an
// Invocation; run() starts and finishes it in one go, whereas start(), read_line() and finish()
// are used apart when something must happen while the program is still running.
class AppImageRuntimeTest : public ::testing::TestWithParam<User> {
 protected:
  static void SetUpTestSuite() {
    // Without root no namespace is made and the pointer stays null. SetUp skips the tests before
    // they use it, and TearDownTestSuite returns early.
    if (::geteuid() != 0) return;
    Result<TempDir> dir = TempDir::create("/tmp", 0755, "kestrova-appimage-ns-");
    ASSERT_TRUE(dir.ok());
    SpawnOptions options;
    options.args = {KESTROVA_RUN_IN, "--keep", dir->path().string()};
    options.in = StdioAction::pipe();
    options.out = StdioAction::pipe();
    options.err = StdioAction::inherit();
    Result<Child> keeper = spawn(options);
    ASSERT_TRUE(keeper.ok()) << keeper.error().full_with_path();
    // "ready\n" is six bytes, and the keeper prints it after its last mount. Waiting for it
    // ensures that no test enters a namespace that is still being set up.
    Result<std::string> ready = read_up_to(keeper->out().get(), 6);
    ASSERT_TRUE(ready.ok() && *ready == "ready\n") << "the namespace keeper did not start";
    const std::string proc = "/proc/" + std::to_string(keeper->pid());
    // proc was built from the pid before this line moves the keeper away.
    the_namespace = new Namespace{std::move(*keeper), std::move(*dir), proc + "/ns/mnt", proc + "/mountinfo"};
  }

  static void TearDownTestSuite() {
    if (the_namespace == nullptr) return;
    // The keeper blocks reading its standard input, so closing the pipe makes it leave its loop
    // and exit. Its namespace, with the tmpfs and the bind mount, goes with it once no other
    // process is inside.
    the_namespace->keeper.in().reset();
    (void)the_namespace->keeper.wait_until(Clock::now() + kRunLimit);
    delete the_namespace;
    the_namespace = nullptr;
  }

  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: runs as root and as nobody in a private mount namespace";
    ASSERT_NE(the_namespace, nullptr);
    Result<TempDir> root = TempDir::create("/tmp", 0755, "kestrova-appimage-test-");
    ASSERT_TRUE(root.ok());
    root_.emplace(std::move(*root));
    tmp_ = root_->path() / "tmp";
    work_ = root_->path() / "work";
    outside_ = root_->path() / "outside";
    for (const fs::path& dir : {tmp_, work_, outside_}) {
      fs::create_directory(dir);
      // The runtime runs as uid(), so it must be able to write to these directories, although the
      // test process itself is root.
      ASSERT_EQ(::chown(dir.c_str(), uid(), uid()), 0);
    }
    // Mode 0700, like a private temporary directory: as nobody, the runtime gets in only because
    // the directory was given to it above.
    fs::permissions(tmp_, fs::perms::owner_all);
    appdir_ = root_->path() / "AppDir";
    lay_out_appdir(appdir_);
    appimage_ = make_appimage(appdir_, "Test.AppImage");
  }

  uid_t uid() const { return GetParam() == User::kNobody ? kNobody : 0; }

  // The AppDir of every test: AppRun, files in nested directories, a
  // relative link, a private file and an empty directory.
  void lay_out_appdir(const fs::path& dir) {
    fs::create_directories(dir / "usr/share/doc");
    fs::create_directories(dir / "usr/lib");
    fs::create_directories(dir / "var/empty");
    fs::copy_file(KESTROVA_TEST_APP, dir / "AppRun");
    fs::permissions(dir / "AppRun", fs::perms(0755));
    write_file(dir / "usr/share/doc/a.txt", "alpha\n");
    write_file(dir / "usr/share/doc/b.md", "beta\n");
    write_file(dir / "private", "secret\n");
    fs::permissions(dir / "private", fs::perms(0600));
    // Resolved from usr/lib, this leads to usr/share/doc/a.txt. The target text itself must
    // survive extraction, which a later test checks with read_symlink.
    fs::create_symlink("../share/doc/a.txt", dir / "usr/lib/link");
  }

  // runtime + the SquashFS image of `dir`, mode 0755, in the test's folder.
  fs::path make_appimage(const fs::path& dir, const std::string& name, const std::vector<std::string>& extra = {}) {
    const fs::path image = root_->path() / (name + ".squashfs");
    make_squashfs(dir, image, extra);
    const fs::path out = root_->path() / name;
    // Plain concatenation is the whole file format here: the image begins at the byte after the
    // runtime, so its offset equals the runtime's file size.
    write_file(out, file_text(KESTROVA_RUNTIME) + file_text(image));
    fs::permissions(out, fs::perms(0755));
    return out;
  }

  // Starts the runtime through run_in without waiting for it. run_in reads its own options up to
  // "--" and executes what follows in place, without forking, so the child's pid is the runtime's
  // and a signal sent to it reaches the runtime directly. The caller must pass the result to
  // finish().
  Started start(const Invocation& call) {
    SpawnOptions options;
    options.args = {KESTROVA_RUN_IN, "--ns", the_namespace->ns_file};
    options.args.insert(options.args.end(), call.run_in.begin(), call.run_in.end());
    if (GetParam() == User::kNobody) options.args.insert(options.args.end(), {"--user", std::to_string(kNobody)});
    options.args.push_back("--");
    options.args.push_back(call.program.value_or(appimage_).string());
    options.args.insert(options.args.end(), call.args.begin(), call.args.end());
    options.env_changes = {{"TMPDIR", tmp_.string()}, {"APPIMAGE_EXTRACT_AND_RUN", std::nullopt}};
    options.env_changes.insert(options.env_changes.end(), call.env.begin(), call.env.end());
    options.working_dir = work_;
    options.out = StdioAction::pipe();
    // The child writes to this file as its stderr while the test keeps its own descriptor to read
    // it back. Unlike a pipe, it needs nobody reading at the same time.
    UniqueFd err(::memfd_create("runtime-stderr", MFD_CLOEXEC));
    options.err = StdioAction::from_fd(err.get());
    Result<Child> child = spawn(options);
    if (!child.ok()) ADD_FAILURE() << child.error().full_with_path();
    return Started{std::move(*child), std::move(err), {}};
  }

  // Collects the rest of the output, the exit status and stderr of a started run, and kills the
  // run if it passes the limit, so that reap cannot hang. Death by a signal is turned into 128
  // plus its number, as a shell reports it: SIGKILL (9) gives 137.
  Outcome finish(Started& run) {
    const auto deadline = Clock::now() + kRunLimit;
    Outcome outcome;
    // Reading to the end comes before waiting: a program blocked on a full pipe would never exit.
    // The cap of 1 << 20 is 1 MiB of output.
    Result<std::string> out = read_all_until(run.child.out().get(), deadline, 1 << 20);
    EXPECT_TRUE(out.ok()) << "the runtime's output did not end: " << out.error().full_with_path();
    if (out.ok()) outcome.out = run.buffered + *out;
    if (!run.child.wait_until(deadline)) {
      ADD_FAILURE() << "the runtime did not end";
      (void)run.child.kill(SIGKILL);
    }
    Result<ExitStatus> status = run.child.reap();
    if (status.ok()) outcome.status = status->kind == ExitStatus::Kind::kExited ? status->value : 128 + status->value;
    outcome.err = run.err_text();
    return outcome;
  }

  Outcome run(const Invocation& call) {
    Started started = start(call);
    return finish(started);
  }

  // Mounts of the namespace under this test's folder.
  std::vector<std::string> mounts_here() const {
    // Read through the keeper's mountinfo, because the test process lives in another mount
    // namespace and its own table would not show these mounts. Matching on the test's folder
    // leaves out the keeper's own mounts.
    std::vector<std::string> found;
    for (const std::string& line : lines_of(file_text(the_namespace->mountinfo_file)))
      if (line.find(root_->path().string()) != std::string::npos) found.push_back(line);
    return found;
  }

  // Nothing mounted, nothing left in the temporary directory.
  void expect_no_leftovers() {
    // The streamed message is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(mounts_here().empty()) << mounts_here().front();
    EXPECT_EQ(contents(tmp_), "");
  }

  // Empty until SetUp makes the directory. SetUp replaces it for each test, and its destruction
  // removes what the test built.
  std::optional<TempDir> root_;
  fs::path tmp_, work_, outside_, appdir_, appimage_;
};

// The lambda supplies the suffix of the test names, so a filter can select the runs of one user.
INSTANTIATE_TEST_SUITE_P(Users, AppImageRuntimeTest, ::testing::Values(User::kRoot, User::kNobody),
                         [](const auto& info) { return info.param == User::kRoot ? "root" : "nobody"; });

TEST(AppImageLayoutTest, ImageStartsWhereTheStampedElfEnds) {
  // Checks the built runtime file directly, without running it, so this test needs no root. The
  // sum of headers that elf_end works out must equal the file size; an AppImage made by appending
  // would otherwise have its image looked for at the wrong place.
  const std::string runtime = file_text(KESTROVA_RUNTIME);
  ASSERT_GT(runtime.size(), kElfHeaderSize);
  // The magic sits at bytes 8 to 10, inside the ELF identification. The explicit length 3 states
  // how many bytes are compared.
  EXPECT_EQ(runtime.substr(8, 3), std::string("AI\x02", 3));
  Result<std::uint64_t> end = elf_end(runtime.substr(0, kElfHeaderSize));
  ASSERT_TRUE(end.ok()) << end.error().full_with_path();
  EXPECT_EQ(*end, runtime.size()) << "an image appended to the runtime must start at its ELF end";
}

TEST(AppImageLayoutTest, NeedsNoSharedLibraryButGlibc) {
  const testing::ProgramRun dynamic = testing::run_program({"readelf", "-d", KESTROVA_RUNTIME});
  ASSERT_EQ(dynamic.status, 0) << dynamic.err;
  const std::set<std::string> glibc = {"libc.so.6", "ld-linux-x86-64.so.2", "libm.so.6",
                                       "libpthread.so.0", "libdl.so.2", "librt.so.1"};
  auto allowed = [&](const std::string& name) {
#ifdef __SANITIZE_ADDRESS__
    // A sanitizer build links its runtimes, as every program of that build does.
    if (starts_with(name, "libasan.so") || starts_with(name, "libubsan.so")) return true;
#endif
    // Exact names, so another version of a library, or one that merely starts alike, counts as a
    // new dependency and fails the test.
    return glibc.contains(name);
  };
  int needed = 0;
  for (const std::string& line : lines_of(dynamic.out)) {
    if (line.find("(NEEDED)") == std::string::npos) continue;
    // readelf prints the name in brackets, as in "Shared library: [libc.so.6]". The substring
    // starts after "[" and is close - open - 1 characters long, which drops both brackets.
    const std::size_t open = line.find('['), close = line.find(']');
    ASSERT_NE(close, std::string::npos) << line;
    EXPECT_TRUE(allowed(line.substr(open + 1, close - open - 1))) << line;
    ++needed;
  }
  // Without this, output in which no NEEDED line was found would pass with nothing checked.
  EXPECT_GT(needed, 0) << "a dynamic executable, on the desktop's glibc";
}

TEST_P(AppImageRuntimeTest, PrintsItsOffsetAndHandsEveryOtherArgumentOn) {
  Outcome offset = run({.args = {"--appimage-offset"}});
  EXPECT_EQ(offset.status, 0) << offset.err;
  EXPECT_EQ(offset.out, std::to_string(fs::file_size(KESTROVA_RUNTIME)) + "\n");

  // Started through a link in another folder: APPIMAGE is the file itself,
  // ARGV0 what was started.
  fs::create_directory(root_->path() / "links");
  const fs::path link = root_->path() / "links" / "Start";
  fs::create_symlink(appimage_, link);
  // Awkward on purpose: a space, an empty string, two of the runtime's options, non-ASCII text and
  // "--". They follow "report", so the options are no longer first and must arrive at the program
  // unchanged and in order.
  const std::vector<std::string> passed = {"two words", "", "--appimage-extract", "--appimage-offset", "ünï", "--"};
  // TMPDIR relative and through a link: APPDIR is still absolute and resolved.
  fs::create_symlink(tmp_, work_ / "tmp-link");
  Invocation call{.args = {"report"}, .env = {{"TMPDIR", "tmp-link"}}, .program = link};
  call.args.insert(call.args.end(), passed.begin(), passed.end());
  Outcome report = run(call);
  ASSERT_EQ(report.status, 0) << report.err;
  EXPECT_EQ(report.err, "");
  std::vector<std::string> args;
  for (const std::string& line : lines_of(report.out))
    if (starts_with(line, "arg=")) args.push_back(line.substr(4));
  EXPECT_EQ(args, passed);
  EXPECT_EQ(value_of(report.out, "APPIMAGE"), fs::canonical(appimage_).string());
  EXPECT_EQ(value_of(report.out, "ARGV0"), link.string());
  EXPECT_EQ(value_of(report.out, "OWD"), work_.string());
  EXPECT_EQ(value_of(report.out, "cwd"), work_.string());
  const std::string appdir = value_of(report.out, "APPDIR").value_or("");
  EXPECT_TRUE(starts_with(appdir, (tmp_ / ".kestrova-mount-").string())) << appdir;
  EXPECT_EQ(value_of(report.out, "self"), appdir + "/AppRun");
  // The fallback text contains none of the wanted options, so a run that was not mounted fails the
  // checks below and shows why.
  const std::string mount = value_of(report.out, "mount").value_or("(not a mount)");
  // Commas are put around both sides so that whole options match: ",ro," is found in
  // ",ro,nosuid,", but not inside a longer word such as "errors=continue".
  for (const char* option : {"ro", "nosuid", "nodev"})
    EXPECT_NE(("," + mount + ",").find(std::string(",") + option + ","), std::string::npos) << mount;
  expect_no_leftovers();
}

TEST_P(AppImageRuntimeTest, ReturnsTheProgramsExitStatus) {
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  // "exit" ends normally with the given number, up to 255, the largest an exit status can hold.
  // "raise" ends by a signal, which the runtime must report as 128 plus the number, so 15 becomes
  // 143.
  const Case cases[] = {
      {{"exit", "0"}, 0},         {{"exit", "3"}, 3},         {{"exit", "255"}, 255},
      {{"raise", "15"}, 128 + 15}, {{"raise", "9"}, 128 + 9}, {{"raise", "10"}, 128 + 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    Outcome outcome = run({.args = c.args});
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.err, "");
    expect_no_leftovers();
  }
}

TEST_P(AppImageRuntimeTest, PassesStopSignalsOnAndUnmountsAfter) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    Started started = start({.args = {"wait"}});
    // The signal must not be sent before the program says it is ready. Earlier, it could hit
    // run_in or the runtime before the program is there to handle it.
    std::optional<std::string> ready = started.read_line(Clock::now() + kRunLimit);
    ASSERT_TRUE(ready && starts_with(*ready, "ready ")) << started.err_text();
    ASSERT_EQ(::kill(started.child.pid(), signal), 0);
    Outcome outcome = finish(started);
    EXPECT_EQ(outcome.out, "signal " + std::to_string(signal) + "\n");
    // Equal to the signal number, not 128 plus it: SIGTERM gives 15 here, whereas a program killed
    // by it would give 143. That tells a handled signal from a fatal one.
    EXPECT_EQ(outcome.status, signal) << "the program's own exit status, after it handled the signal";
    expect_no_leftovers();
  }
}

// SIGKILL gives the runtime no chance to run its destructors. A mount and its directory must then
// disappear without help, while an extraction stays on disk until another start sweeps it, so the
// two cases are checked differently before the second run.
TEST_P(AppImageRuntimeTest, AKilledRuntimeLeavesNoMountAndTheNextStartCleansUp) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
  };
  const Case cases[] = {{"mounted", {}}, {"extracted", {{"APPIMAGE_EXTRACT_AND_RUN", "1"}}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Started started = start({.args = {"hold"}, .env = c.env});
    std::optional<std::string> ready = started.read_line(Clock::now() + kRunLimit);
    ASSERT_TRUE(ready && starts_with(*ready, "ready ")) << started.err_text();
    // The last word of the ready line is the directory the program runs from, so this takes what
    // follows the final space.
    const std::string appdir = ready->substr(ready->rfind(' ') + 1);
    const bool mounted = c.env.empty();
    ASSERT_EQ(mounts_here().size(), mounted ? 1u : 0u);

    ASSERT_EQ(::kill(started.child.pid(), SIGKILL), 0);
    (void)finish(started);
    if (mounted) {
      // Polled rather than checked once, since the unmount happens some time after the runtime's
      // death and not as part of it.
      EXPECT_TRUE(eventually([&] { return mounts_here().empty() && contents(tmp_).empty(); }, kRunLimit))
          << contents(tmp_);
    } else {
      // The extraction stays until a later start removes it, once it is old
      // enough that no runtime can still be about to lock it.
      ASSERT_TRUE(fs::is_directory(appdir));
      // An hour back is well past the 60 seconds below which the sweep leaves a directory alone,
      // so the test need not wait a minute.
      const struct timeval old[2] = {{std::time(nullptr) - 3600, 0}, {std::time(nullptr) - 3600, 0}};
      ASSERT_EQ(::utimes(appdir.c_str(), old), 0);
    }
    // The same environment as before matters: a run sweeps only directories of the kind it is
    // about to make, so a mounted run would leave an old extraction in place.
    Outcome next = run({.args = {"exit", "0"}, .env = c.env});
    EXPECT_EQ(next.status, 0) << next.err;
    expect_no_leftovers();
  }
}

TEST_P(AppImageRuntimeTest, MountOptionPrintsTheMountPointAndUnmountsWhenInterrupted) {
  Started started = start({.args = {"--appimage-mount"}});
  // The line is printed once the mount stands, so from here on the mount can be inspected without
  // further waiting.
  std::optional<std::string> point = started.read_line(Clock::now() + kRunLimit);
  ASSERT_TRUE(point && starts_with(*point, (tmp_ / ".kestrova-mount-").string())) << started.err_text();
  ASSERT_EQ(mounts_here().size(), 1u);
  EXPECT_NE(mounts_here().front().find(" " + *point + " ro,nosuid,nodev"), std::string::npos) << mounts_here().front();
  // Without allow_other only its user can look inside.
  // (The mount is in the suite's namespace: seen through the keeper's root.)
  const fs::path seen = "/proc/" + std::to_string(the_namespace->keeper.pid()) + "/root" + *point;
  if (GetParam() == User::kRoot) {
    EXPECT_EQ(file_text(seen / "usr/share/doc/a.txt"), "alpha\n");
  }
  ASSERT_EQ(::kill(started.child.pid(), SIGTERM), 0);
  Outcome outcome = finish(started);
  // Being interrupted is the normal end of --appimage-mount, so the status is 0 and not 128 plus
  // the signal.
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  expect_no_leftovers();
}

TEST_P(AppImageRuntimeTest, ExtractsTheWholeImageOrWhatAPatternNames) {
  struct Case {
    std::optional<std::string> pattern;
    std::set<std::string> written;  // what is in squashfs-root afterwards
  };
  // Directories made only to hold a match. With a pattern they need not appear in the printed
  // list, although they must exist on disk.
  const std::set<std::string> leading = {"usr", "usr/share", "usr/share/doc"};
  const Case cases[] = {
      {std::nullopt,
       {"AppRun", "private", "usr", "usr/share", "usr/share/doc", "usr/share/doc/a.txt", "usr/share/doc/b.md",
        "usr/lib", "usr/lib/link", "var", "var/empty"}},
      {"usr/share/doc/*.txt", {"usr", "usr/share", "usr/share/doc", "usr/share/doc/a.txt"}},
      {"*.md", {"usr", "usr/share", "usr/share/doc", "usr/share/doc/b.md"}},
      {"usr/lib", {"usr", "usr/lib", "usr/lib/link"}},
      {"nothing-matches", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern.value_or("(everything)"));
    // Extraction goes into an existing squashfs-root, so what the previous case wrote would be
    // counted for this one.
    fs::remove_all(work_ / "squashfs-root");
    Invocation call{.args = {"--appimage-extract"}};
    if (c.pattern) call.args.push_back(*c.pattern);
    Outcome outcome = run(call);
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    std::set<std::string> written;
    // The iterator lists a link as an entry of its own and does not follow it, so usr/lib/link
    // appears once, under its own path.
    for (const auto& entry : fs::recursive_directory_iterator(work_ / "squashfs-root"))
      written.insert(entry.path().lexically_relative(work_ / "squashfs-root").string());
    EXPECT_EQ(written, c.written);
    std::set<std::string> printed;
    for (const std::string& line : lines_of(outcome.out)) printed.insert(line);
    for (const std::string& path : c.written)
      if (!leading.contains(path) || !c.pattern) {
        EXPECT_TRUE(printed.contains("squashfs-root/" + path)) << path;
      }
    EXPECT_EQ(contents(work_), "squashfs-root ");
  }
  // The whole tree as the AppDir had it.
  fs::remove_all(work_ / "squashfs-root");
  ASSERT_EQ(run({.args = {"--appimage-extract"}}).status, 0);
  const fs::path out = work_ / "squashfs-root";
  EXPECT_EQ(file_text(out / "usr/share/doc/a.txt"), "alpha\n");
  EXPECT_EQ(file_text(out / "AppRun"), file_text(KESTROVA_TEST_APP));
  EXPECT_EQ(fs::status(out / "AppRun").permissions() & fs::perms::all, fs::perms(0755));
  EXPECT_EQ(fs::status(out / "private").permissions() & fs::perms::all, fs::perms(0600));
  EXPECT_EQ(fs::read_symlink(out / "usr/lib/link"), "../share/doc/a.txt");
  struct stat st;
  ASSERT_EQ(::stat((out / "usr/share/doc/a.txt").c_str(), &st), 0);
  // The image records root as the owner, yet the files must belong to whoever extracted them:
  // nobody's run gives 65534.
  EXPECT_EQ(st.st_uid, uid());

  // A name with a terminal escape is written as it is, and shown tamed.
  fs::remove_all(out);
  write_file(appdir_ / "usr/esc\x1b[2Jname", "x\n");
  Outcome escaped = run({.args = {"--appimage-extract", "usr/esc*"}, .program = make_appimage(appdir_, "Esc.AppImage")});
  ASSERT_EQ(escaped.status, 0) << escaped.err;
  // The escape byte 0x1b is below 0x20 and is shown as "?", while "[2Jname" is printable and
  // stays. On disk the name keeps its real bytes, as the next check shows.
  EXPECT_EQ(escaped.out, "squashfs-root/usr/esc?[2Jname\n");
  EXPECT_EQ(file_text(out / "usr/esc\x1b[2Jname"), "x\n");
  expect_no_leftovers();
}

// Makes an image with the names mksquashfs would never write: the
// directory table is left uncompressed (-noI) and a placeholder name of the
// same length is overwritten in place.
fs::path patched_image(const fs::path& image, const std::vector<std::pair<std::string, std::string>>& renames) {
  std::string bytes = file_text(image);
  // The directory table lies between the two starts the superblock gives
  // at bytes 72 and 80 of the image (little-endian).
  const std::size_t offset = fs::file_size(KESTROVA_RUNTIME);
  auto start_at = [&](std::size_t field) {
    std::uint64_t value = 0;
    // Goes from the highest byte down, shifting in eight bits at a time. With bytes 10 01 and then
    // six zeros (hex), the result is 0x0110, or 272 bytes into the image.
    for (int i = 7; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[offset + field + i]);
    return offset + value;
  };
  const std::size_t table = start_at(72), table_end = start_at(80);
  for (const auto& [from, to] : renames) {
    // The search starts at the directory table, so the same letters in file data before it are not
    // touched. A name that is not found gives npos, which is larger than table_end and fails the
    // first check. With no renames the bytes are copied unchanged.
    const std::size_t at = bytes.find(from, table);
    EXPECT_LT(at, table_end) << from;
    EXPECT_GE(bytes.find(from, at + 1), table_end) << from << " is not unique in the directory table";
    // Old and new names must be of equal length, or everything after them would shift and the
    // offsets stored in the image would no longer fit.
    if (at != std::string::npos) bytes.replace(at, from.size(), to);
  }
  const fs::path out = image.string() + ".patched";
  write_file(out, bytes);
  fs::permissions(out, fs::perms(0755));
  return out;
}

TEST_P(AppImageRuntimeTest, RefusesEntriesThatWouldEscapeTheTarget) {
  struct Case {
    const char* name;
    std::vector<std::string> dirs;                              // made in the AppDir
    std::vector<std::pair<std::string, std::string>> renames;  // then patched into the image
    bool link_in_the_way;  // squashfs-root/usr already a link to the outside
  };
  // In the first three cases one name is replaced by one of the same length, such as "Qq9x" by
  // "../x". The fourth makes two entries share a name, which no real directory could hold. The
  // last leaves the image alone and prepares the target directory instead.
  const Case cases[] = {
      {"parent directory in a name", {"Qq9x"}, {{"Qq9x", "../x"}}, false},
      {"a name that is ..", {"Zq"}, {{"Zq", ".."}}, false},
      {"a slash in a name", {"aQb"}, {{"aQb", "a/b"}}, false},
      {"a name twice: a link, then a directory below it", {}, {{"dupf", "dupe"}}, false},
      {"a link already in the way", {}, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = root_->path() / "Hostile";
    fs::remove_all(dir);
    lay_out_appdir(dir);
    for (const std::string& sub : c.dirs) {
      fs::create_directory(dir / sub);
      write_file(dir / sub / "f", "escaped\n");
    }
    if (c.renames.size() == 1 && c.renames[0].first == "dupf") {
      // "dupe" a link to the outside, "dupf" a directory whose file would
      // land there once renamed to "dupe".
      fs::create_symlink(outside_, dir / "dupe");
      fs::create_directory(dir / "dupf");
      write_file(dir / "dupf" / "f", "escaped\n");
    }
    const fs::path program = patched_image(make_appimage(dir, "Hostile.AppImage", {"-noI"}), c.renames);
    fs::remove_all(work_ / "squashfs-root");
    if (c.link_in_the_way) {
      fs::create_directory(work_ / "squashfs-root");
      fs::create_symlink(outside_, work_ / "squashfs-root" / "usr");
      // As nobody, the runtime must own the directory it extracts into; otherwise the run could
      // fail for lack of permission and the link would not be tested.
      chown_tree(work_ / "squashfs-root", uid());
    }
    for (const bool extract_and_run : {false, true}) {
      if (extract_and_run && c.link_in_the_way) continue;  // a private directory has nothing in the way
      SCOPED_TRACE(extract_and_run ? "APPIMAGE_EXTRACT_AND_RUN=1" : "--appimage-extract");
      Invocation call{.program = program};
      if (extract_and_run) {
        call.args = {"exit", "0"};
        call.env = {{"APPIMAGE_EXTRACT_AND_RUN", "1"}};
      } else {
        call.args = {"--appimage-extract"};
      }
      Outcome outcome = run(call);
      // Status 1 and a single line: the image is refused with one message, and nothing is tried a
      // second time.
      EXPECT_EQ(outcome.status, 1) << outcome.out;
      EXPECT_EQ(lines_of(outcome.err).size(), 1u) << outcome.err;
      EXPECT_EQ(contents(outside_), "");
      // Where the names would lead from squashfs-root: "../x" to x in the working directory, and
      // ".." with its file f to f there. symlink_status does not follow links, so a dangling link
      // left behind would be noticed too.
      EXPECT_FALSE(fs::exists(fs::symlink_status(work_ / "x")));
      EXPECT_FALSE(fs::exists(fs::symlink_status(work_ / "f")));
      // The tree is checked before the target directory is made, so a bad name leaves no
      // squashfs-root at all. In the last case the test made the directory itself.
      if (!c.link_in_the_way) {
        EXPECT_FALSE(fs::exists(work_ / "squashfs-root")) << "nothing written";
      }
      expect_no_leftovers();
    }
  }
}

TEST_P(AppImageRuntimeTest, RunsOnlyAnAppRunInsideTheImage) {
  // Each case fills an otherwise empty AppDir and names a piece of the message it expects. The
  // lambdas capture nothing, which lets them convert to a plain function pointer.
  struct Case {
    const char* name;
    void (*lay_out)(const fs::path& appdir);
    const char* said;
  };
  const Case cases[] = {
      {"a link to a program outside",
       [](const fs::path& d) { fs::create_symlink("/usr/bin/true", d / "AppRun"); }, "outside the image"},
      {"a link that climbs out",
       [](const fs::path& d) { fs::create_symlink("../../../../../../../usr/bin/true", d / "AppRun"); },
       "outside the image"},
      {"none", [](const fs::path&) {}, "no AppRun"},
      {"not executable", [](const fs::path& d) { write_file(d / "AppRun", "#!/bin/sh\n"); }, "not an executable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path dir = root_->path() / "Odd";
    fs::remove_all(dir);
    fs::create_directory(dir);
    c.lay_out(dir);
    const fs::path program = make_appimage(dir, "Odd.AppImage");
    for (const bool extract_and_run : {false, true}) {
      SCOPED_TRACE(extract_and_run ? "extracted" : "mounted");
      Invocation call{.args = {"exit", "0"}, .program = program};
      if (extract_and_run) call.env = {{"APPIMAGE_EXTRACT_AND_RUN", "1"}};
      Outcome outcome = run(call);
      EXPECT_EQ(outcome.status, 1);
      // One line also shows that a mounted run stops here. Falling back to an extraction would
      // print a line of its own before the second failure.
      ASSERT_EQ(lines_of(outcome.err).size(), 1u) << outcome.err;
      EXPECT_NE(outcome.err.find(c.said), std::string::npos) << outcome.err;
      expect_no_leftovers();
    }
  }
}

TEST_P(AppImageRuntimeTest, RunsFromATemporaryExtractionWithoutFuse) {
  const fs::path empty = root_->path() / "empty";
  // Bound over another file, this makes that file look empty to the runtime without changing the
  // machine.
  write_file(empty, "");
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    std::vector<std::string> run_in;
    const char* cause;  // in the one line on stderr; none when asked for
  };
  // The fallback is brought about in several ways. With fusermount3 covered, PATH is narrowed to
  // the directory it was covered in, so no copy elsewhere on the path is found. In the last case
  // /dev/fuse is still a character device, but not a FUSE one, so the failure comes from the mount
  // attempt itself.
  const Case cases[] = {
      {"asked for", {{"APPIMAGE_EXTRACT_AND_RUN", "1"}}, {}, nullptr},
      {"no fusermount3", {{"PATH", "/usr/bin"}}, {"--over", "/usr/bin/fusermount3=" + empty.string()}, "fusermount3"},
      {"no /dev/fuse", {}, {"--over", "/dev/fuse=" + empty.string()}, "/dev/fuse"},
      {"a mount that fails",
       {},
       {"--over", "/dev/fuse=" + (the_namespace->dir.path() / "null").string()},
       "Cannot mount the image"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome outcome = run({.args = {"report", "x y"}, .env = c.env, .run_in = c.run_in});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    const std::string appdir = value_of(outcome.out, "APPDIR").value_or("");
    // The prefix tells the kinds apart: ".kestrova-run-" is an extraction, ".kestrova-mount-"
    // would mean that the mount had worked after all.
    EXPECT_TRUE(starts_with(appdir, (tmp_ / ".kestrova-run-").string())) << appdir;
    EXPECT_EQ(value_of(outcome.out, "self"), appdir + "/AppRun");
    EXPECT_EQ(value_of(outcome.out, "arg"), "x y");
    EXPECT_EQ(value_of(outcome.out, "APPIMAGE"), appimage_.string());
    EXPECT_EQ(value_of(outcome.out, "OWD"), work_.string());
    EXPECT_FALSE(value_of(outcome.out, "mount")) << "not a mount";
    EXPECT_EQ(value_of(outcome.out, "appdir_mode"), "700");
    // Extraction that was asked for is not worth a message. An unwanted one must say in a single
    // line both the cause and what is done instead.
    if (c.cause == nullptr) {
      EXPECT_EQ(outcome.err, "");
    } else {
      ASSERT_EQ(lines_of(outcome.err).size(), 1u) << outcome.err;
      EXPECT_NE(outcome.err.find(c.cause), std::string::npos) << outcome.err;
      EXPECT_NE(outcome.err.find("temporary extraction"), std::string::npos) << outcome.err;
    }
    expect_no_leftovers();
  }
}

TEST_P(AppImageRuntimeTest, ATemporaryDirectoryThatCannotBeUsedIsSaidClearly) {
  // A file that cannot fit in a 256 KiB temporary directory, and will not
  // compress.
  std::string noise(1 << 20, '\0');
  random_bytes(noise.data(), noise.size());
  write_file(appdir_ / "usr/share/noise", noise);
  const fs::path big = make_appimage(appdir_, "Big.AppImage");
  struct Case {
    const char* name;
    std::vector<std::string> run_in;
    fs::path tmpdir;
    std::vector<std::string> said;  // each line on stderr holds its text
  };
  const Case cases[] = {
      // Asked to extract: only the failure.
      {"full", {"--small-tmpfs", tmp_.string()}, tmp_, {"No space left on device"}},
      // No mount point, then no extraction either: the cause and the
      // fallback, then why the fallback failed.
      {"missing", {}, root_->path() / "missing", {"mount point", "No such file or directory"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Invocation call{.args = {"exit", "0"}, .env = {{"TMPDIR", c.tmpdir.string()}}, .run_in = c.run_in, .program = big};
    // One expected line marks the case that asks for extraction. With two, the variable stays
    // unset, so the mount is tried first, and its failure is printed before that of the fallback.
    if (c.said.size() == 1) call.env.emplace_back("APPIMAGE_EXTRACT_AND_RUN", "1");
    Outcome outcome = run(call);
    EXPECT_EQ(outcome.status, 1);
    const std::vector<std::string> lines = lines_of(outcome.err);
    // Comparing the counts first makes lines[i] and c.said[i] pair up, and an assertion that ends
    // the test here keeps the loop within both lists.
    ASSERT_EQ(lines.size(), c.said.size()) << outcome.err;
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_NE(lines[i].find(c.said[i]), std::string::npos) << lines[i];
    expect_no_leftovers();
  }
}

// Every case starts from a good AppImage and spoils a copy of its bytes. The result must be
// refused in all three modes with status 1, one line on stderr, nothing on stdout and nothing left
// on disk.
TEST_P(AppImageRuntimeTest, DamagedAppImagesEndInOneLineAndLeaveNothing) {
  const std::string good = file_text(appimage_);
  const std::size_t offset = fs::file_size(KESTROVA_RUNTIME);
  struct Case {
    const char* name;
    void (*damage)(std::string& bytes, std::size_t offset);
  };
  const Case cases[] = {
      {"image cut in half", [](std::string& b, std::size_t o) { b.resize(o + (b.size() - o) / 2); }},
      {"image cut after 100 bytes", [](std::string& b, std::size_t o) { b.resize(o + 100); }},
      {"no image", [](std::string& b, std::size_t o) { b.resize(o); }},
      {"wrong SquashFS magic", [](std::string& b, std::size_t o) { b[o] = 'X'; }},
      {"no AppImage magic", [](std::string& b, std::size_t) { b.replace(8, 3, std::string(3, '\0')); }},
      {"tables overwritten",
       [](std::string& b, std::size_t o) { std::fill(b.begin() + static_cast<long>(o) + 96, b.end(), '\x5a'); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = good;
    c.damage(bytes, offset);
    const fs::path damaged = root_->path() / "Damaged.AppImage";
    write_file(damaged, bytes);
    fs::permissions(damaged, fs::perms(0755));
    // One line is expected for the plain run as well, so the damage must be noticed before a mount
    // is tried; a fallback would add a second line.
    const std::vector<std::vector<std::string>> modes = {{"exit", "0"}, {"--appimage-extract"}, {"--appimage-mount"}};
    for (const auto& args : modes) {
      SCOPED_TRACE(args[0]);
      Outcome outcome = run({.args = args, .program = damaged});
      EXPECT_EQ(outcome.status, 1);
      EXPECT_EQ(outcome.out, "");
      EXPECT_EQ(lines_of(outcome.err).size(), 1u) << outcome.err;
      EXPECT_FALSE(fs::exists(work_ / "squashfs-root"));
      expect_no_leftovers();
    }
  }
}

TEST_P(AppImageRuntimeTest, ItsOwnOptionsTakeNoMoreThanTheyName) {
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* out;  // the start of what it prints
  };
  // The help case expects the AppImage's file name as the program name. An option with too many
  // arguments gives 2, the status for bad use, rather than the 1 of a failed run.
  const Case cases[] = {
      {{"--appimage-help"}, 0, "Usage: Test.AppImage"},
      {{"--appimage-version"}, 0, "kestrova-appimage-runtime " KESTROVA_VERSION},
      {{"--appimage-offset", "x"}, 2, ""},
      {{"--appimage-mount", "x"}, 2, ""},
      {{"--appimage-extract", "a", "b"}, 2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    Outcome outcome = run({.args = c.args});
    EXPECT_EQ(outcome.status, c.status) << outcome.err;
    // `out` is compared as a prefix, and an empty one fits any output, so for the refused uses the
    // status and stderr decide.
    EXPECT_TRUE(starts_with(outcome.out, c.out)) << outcome.out;
    // Stderr must be empty exactly when the status is 0: help and version print nothing there, and
    // a refusal must say something.
    EXPECT_EQ(outcome.err.empty(), c.status == 0) << outcome.err;
    expect_no_leftovers();
  }
}

}  // namespace
}  // namespace kestrova::appimage

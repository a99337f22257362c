// The --apply-update launch mode through the real executable, with manifests
// signed by the build's dev release key through the release signer tool.
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <vector>

#include "platform/build_config.h"
#include "platform/crypto.h"
#include "platform/json.h"
#include "tests/support/child_processes.h"
#include "tests/support/files.h"
#include "tests/support/temp_env.h"
#include "update/tests/update_layout.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using testing::run_program;
using testing::kNew;
using testing::kOld;
using testing::write_file;
using testing::mode_of;
using testing::file_text;

// One system call of a traced run: its name and which call of that name it
// is (1 for the first), and whether it names `marker`.
struct TracedCall {
  std::string name;
  int nth = 0;
  bool names_marker = false;
};

// The calls in the log `strace -f -s 4096 -o FILE` writes of one process.
std::vector<TracedCall> traced_calls(const fs::path& log, const std::string& marker) {
  std::vector<TracedCall> calls;
  std::map<std::string, int> seen;
  std::istringstream lines(file_text(log));
  for (std::string line; std::getline(lines, line);) {
    std::size_t at = line.find_first_not_of("0123456789 ");  // the process id
    std::size_t paren = line.find('(', at);
    if (at == std::string::npos || paren == std::string::npos) continue;
    std::string name = line.substr(at, paren - at);
    // Signals, the exit and resumed calls are no calls of their own.
    if (name.empty() || name.find_first_of("+-<> ") != std::string::npos) continue;
    calls.push_back({name, ++seen[name], line.find(marker) != std::string::npos});
  }
  return calls;
}

class ApplyUpdateLaunchTest : public testing::UpdateLayoutTest {
 public:
  void SetUp() override {
    lay_out(fs::perms(0700), ".kestrova-desk-update-Zz9yX8");
    sign(release(), KESTROVA_DEV_RELEASE_KEY);
  }

  Json release(const std::string& version = "0.5.0",
               std::string_view origin = build::kPrimaryOrigin) const {
    return {{"version", version},
            {"min_supported", "0.4.0"},
            {"notes", "Better mining"},
            {"artifacts",
             {{"linux-x86_64",
               {{"url", std::string(origin) + "/static/releases/Kestrova-" + version + ".AppImage"},
                {"sha256", sha256_hex(kNew)},
                {"size", kNew.size()}}}}}};
  }

  // Writes "release.json" with the signer tool's output.
  void sign(const Json& record, const fs::path& key) {
    fs::path record_file = root_.path() / "release-record.json";
    write_file(record_file, record.dump(2));
    auto run = run_program({KESTROVA_SIGNER, "sign", key.string(), record_file.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    write_file(dir_ / "release.json", run.out);
  }

  testing::ProgramRun apply(const fs::path& dir, const fs::path& target) {
    return run_program({KESTROVA_EXE, "--apply-update", dir.string(), target.string()});
  }

};

TEST_F(ApplyUpdateLaunchTest, InstallsAndExitsQuietly) {
  auto run = apply(dir_, target_);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(testing::file_text(target_), kNew);
  EXPECT_EQ(mode_of(target_), 0755u);
  EXPECT_EQ(testing::file_text(dir_ / "previous.AppImage"), kOld);
  EXPECT_EQ(mode_of(dir_ / "previous.AppImage"), 0700u);
  EXPECT_TRUE(fs::exists(dir_ / "release.json"));
  EXPECT_FALSE(fs::exists(dir_ / "candidate"));

  auto again = apply(dir_, target_);
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.err, "Kestrova: No such file or directory\n");
}

TEST_F(ApplyUpdateLaunchTest, FailuresPrintOneLineAndLeaveTheTarget) {
  struct Case {
    std::string name;
    std::function<void(ApplyUpdateLaunchTest&, fs::path& dir, fs::path& target)> arrange;
    std::string err;
  };
  const Case cases[] = {
      {"edited release.json",
       [](ApplyUpdateLaunchTest& t, fs::path&, fs::path&) { t.edit_release("Better", "Bitter"); },
       "Kestrova: signature error\n"},
      {"signed by another key",
       [](ApplyUpdateLaunchTest& t, fs::path&, fs::path&) {
         fs::path key = t.root_.path() / "other.key";
         auto made = run_program({KESTROVA_SIGNER, "keygen", key.string(),
                                  (t.root_.path() / "other.pub").string()});
         ASSERT_EQ(made.status, 0) << made.err;
         t.sign(t.release(), key);
       },
       "Kestrova: signature error\n"},
      {"downgrade",
       [](ApplyUpdateLaunchTest& t, fs::path&, fs::path&) {
         t.sign(t.release("0.4.0"), KESTROVA_DEV_RELEASE_KEY);
       },
       "Kestrova: Refusing downgrade\n"},
      {"flipped byte in candidate",
       [](ApplyUpdateLaunchTest& t, fs::path&, fs::path&) { t.flip_candidate_byte(kNew.size() - 1, 0x20); },
       "Kestrova: Update hash mismatch\n"},
      {"different directories",
       [](ApplyUpdateLaunchTest& t, fs::path&, fs::path& target) { t.put_target_elsewhere(target); },
       "Kestrova: Invalid target\n"},
      {"symlinked target",
       [](ApplyUpdateLaunchTest& t, fs::path&, fs::path& target) { t.link_target_elsewhere(target); },
       "Kestrova: Invalid target\n"},
      {"backup-origin artifact",
       [](ApplyUpdateLaunchTest& t, fs::path&, fs::path&) {
         t.sign(t.release("0.5.0", build::kBackupOrigin), KESTROVA_DEV_RELEASE_KEY);
       },
       "Kestrova: Untrusted download\n"},
      {"candidate is a link to the right bytes",
       [](ApplyUpdateLaunchTest& t, fs::path&, fs::path&) { t.link_candidate(); },
       "Kestrova: Too many levels of symbolic links\n"},
      {"target is a directory",
       [](ApplyUpdateLaunchTest& t, fs::path&, fs::path& target) { t.target_a_directory(target); },
       "Kestrova: Is a directory\n"},
      {"target is a fifo",
       [](ApplyUpdateLaunchTest& t, fs::path&, fs::path& target) { t.target_a_fifo(target); },
       "Kestrova: Invalid argument\n"},
      {"release.json nested 130000 arrays deep under app_update",
       [](ApplyUpdateLaunchTest& t, fs::path&, fs::path&) {
         const std::size_t depth = 130000;
         std::string doc = R"({"app_update_signature":")" + std::string(86, 'A') + R"(==","app_update":)" +
                           std::string(depth, '[') + std::string(depth, ']') + "}";
         ASSERT_LE(doc.size(), 262144u);
         write_file(t.dir_ / "release.json", doc);
       },
       "Kestrova: invalid JSON\n"},
  };
  for (const auto& c : cases) {
    lay_out_again();
    fs::path dir = dir_, target = target_;
    c.arrange(*this, dir, target);
    auto run = apply(dir, target);
    EXPECT_EQ(run.status, 1) << c.name;
    EXPECT_EQ(run.out, "") << c.name;
    EXPECT_EQ(run.err, c.err) << c.name;
    if (fs::is_regular_file(target)) {
      EXPECT_EQ(testing::file_text(target), kOld) << c.name;
    }
    EXPECT_EQ(testing::file_text(target_), kOld) << c.name;
    EXPECT_EQ(mode_of(target_), 0700u) << c.name;
    EXPECT_FALSE(fs::exists(dir_ / "previous.AppImage")) << c.name;
    EXPECT_TRUE(fs::exists(fs::symlink_status(dir_ / "candidate"))) << c.name;
  }
}

// The real launch mode killed at each of its system calls in turn, from the
// first that names the layout to its exit (the kill lands as the call is
// entered, so each point is the state after all calls before it). Every
// point leaves the old target with the update still installable, or the new
// target with the old one kept; a second, whole run then leaves the new one
// installed, the old one kept and nothing else.
TEST_F(ApplyUpdateLaunchTest, KilledAtAnySystemCallItLosesNothing) {
  const std::string release_json = file_text(dir_ / "release.json");
  auto lay_out_fresh = [&] {
    fs::remove_all(apps_);
    lay_out(fs::perms(0700), dir_.filename().string());
    write_file(dir_ / "release.json", release_json);
  };
  const std::vector<std::string> step = {KESTROVA_EXE, "--apply-update", dir_.string(), target_.string()};
  // LeakSanitizer, in a sanitizer build, cannot stop the world under a tracer.
  const char* asan = std::getenv("ASAN_OPTIONS");
  const std::string untraced_leaks =
      "ASAN_OPTIONS=" + std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "detect_leaks=0";
  auto traced = [&](std::vector<std::string> strace_args) {
    strace_args.insert(strace_args.begin(), {"strace", "-f", "-qq", "-E", untraced_leaks});
    strace_args.insert(strace_args.end(), step.begin(), step.end());
    return run_program(strace_args);
  };

  // The calls of one whole run. A kill before the first that names the
  // layout (loading and library start-up) cannot touch it; from there on
  // every call is a point.
  const fs::path log = root_.path() / "calls.log";
  auto whole = traced({"-s", "4096", "-o", log.string()});
  ASSERT_EQ(whole.status, 0) << whole.err;
  const auto calls = traced_calls(log, apps_.string());
  auto first = std::find_if(calls.begin(), calls.end(),
                            [](const TracedCall& c) { return c.names_marker && c.name != "execve"; });
  ASSERT_NE(first, calls.end()) << file_text(log);
  ASSERT_GT(calls.end() - first, 50) << file_text(log);

  int points = 0, killed = 0;
  for (auto call = first; call != calls.end(); ++call) {
    const std::string point = call->name + " #" + std::to_string(call->nth);
    SCOPED_TRACE(point);
    lay_out_fresh();
    ++points;
    auto run = traced({"-o", "/dev/null", "-e",
                       "inject=" + call->name + ":signal=KILL:when=" + std::to_string(call->nth)});
    if (run.status == 128 + SIGKILL) ++killed;

    const std::string now = file_text(target_);
    const bool installed = now == kNew;
    if (installed) {
      EXPECT_EQ(mode_of(target_), 0755u);
      EXPECT_EQ(file_text(dir_ / "previous.AppImage"), kOld);
      EXPECT_EQ(mode_of(dir_ / "previous.AppImage"), 0700u);
    } else {
      ASSERT_EQ(now, kOld);
      EXPECT_EQ(mode_of(target_), 0700u);
      EXPECT_EQ(file_text(dir_ / "candidate"), kNew);
      EXPECT_EQ(file_text(dir_ / "release.json"), release_json);
    }
    const bool candidate_left = fs::exists(dir_ / "candidate");

    auto again = apply(dir_, target_);
    if (candidate_left) {
      EXPECT_EQ(again.status, 0) << again.err;
    } else {
      EXPECT_EQ(again.status, 1);
      EXPECT_EQ(again.err, "Kestrova: No such file or directory\n");
    }
    EXPECT_EQ(file_text(target_), kNew);
    EXPECT_EQ(mode_of(target_), 0755u);
    EXPECT_EQ(file_text(dir_ / "previous.AppImage"), kOld);
    EXPECT_EQ(mode_of(dir_ / "previous.AppImage"), 0700u);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(dir_)) left.push_back(entry.path().filename());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"previous.AppImage", "release.json"}));
    if (::testing::Test::HasFailure()) return;  // the first broken point says enough
  }
  // Every point was reached: the runs make the same calls each time.
  EXPECT_EQ(killed, points);
  RecordProperty("crash_points", points);
}

}  // namespace
}  // namespace kestrova

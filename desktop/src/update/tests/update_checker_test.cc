// The update check cycle, download, AppImage lookup and stale-directory
// cleanup, against a real HTTPS server on loopback and real files.
#include <httplib.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "platform/crypto.h"
#include "platform/json.h"
#include "tests/support/files.h"
#include "tests/support/temp_env.h"
#include "tests/support/test_pki.h"
#include "tests/support/tls_test_server.h"
#include "update/appimage.h"
#include "update/artifact_check.h"
#include "update/manifest.h"
#include "update/tests/appimage_bytes.h"
#include "update/tests/test_key.h"
#include "update/update_checker.h"
#include "update/update_dirs.h"

namespace kestrova {
namespace {

namespace fs = std::filesystem;
using testing::TempDirectory;
using testing::appimage_bytes;
using testing::write_file;
using testing::test_key;
using testing::TestPki;
using testing::TlsTestServer;

// Goes by the name's prefix alone, so an empty result means that not even a partly filled update
// directory was left in `dir`.
std::vector<fs::path> update_dirs(const fs::path& dir) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().filename().string().starts_with(kUpdateDirPrefix)) found.push_back(entry.path());
  return found;
}

// Splits the time into whole seconds and the remaining nanoseconds: 1.5 s after the epoch becomes
// tv_sec 1 and tv_nsec 500000000. Access and modification time are both set, and for a symbolic
// link they are the link's own. A failed ASSERT returns from this function alone, so the calling
// test goes on, marked as failed.
void set_mtime(const fs::path& path, std::chrono::system_clock::time_point when) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch()).count();
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(ns / 1000000000);
  times[0].tv_nsec = times[1].tv_nsec = static_cast<long>(ns % 1000000000);
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Made once and shared by the whole program: each fixture's server is built from it, and the
// checks are handed its CA, which is why the client accepts the loopback server's certificate.
const TestPki& pki() {
  static const TestPki made = TestPki::make();
  return made;
}

// One canned answer of the test server. The tests fill it by position as {status, body, location},
// so the order of the fields matters, and `drip` stays 0 unless it is set afterwards.
struct Served {
  int status = 200;
  std::string body;
  std::string location;
  std::size_t drip = 0;  // bytes sent every 300 ms; 0: all at once
};

// Runs whole update cycles against a loopback server that answers from manifest_ and download_. A
// test first chooses the file with set_file, then signs and serves a manifest that announces it,
// then calls cycle. The handlers run on the server's threads, so the answers are changed and read
// under mutex_ and the request counters are atomic. memory_ lives as long as the test, so a second
// cycle knows what the first one downloaded.
class UpdateCycleTest : public ::testing::Test {
 protected:
  // Both handlers look up their answer at request time, so a test can change what is served while
  // the server runs. Each request is counted before it is answered, refused ones included.
  void SetUp() override {
    server_.get("/api/version", [this](const httplib::Request&, httplib::Response& res) {
      ++manifest_requests_;
      respond(manifest_, res);
    });
    server_.get("/static/releases/new.AppImage", [this](const httplib::Request&, httplib::Response& res) {
      ++download_requests_;
      respond(download_, res);
    });
    server_.start();
    appimage_ = app_dir_.path() / "Kestrova.AppImage";
    write_file(appimage_, "old app");
    set_file(appimage_bytes("new app bytes"));
  }

  // A dripping answer looks at this flag about every 10 ms, so one still under way gives up soon
  // instead of sending the rest of its body.
  void TearDown() override { released_ = true; }

  // Runs on a server thread and holds the lock just while it builds the answer. A dripped body is
  // sent after this returns, so the provider takes its own copy; a later set_file or
  // serve_manifest cannot change it halfway.
  void respond(const Served& served, httplib::Response& res) {
    std::lock_guard lock(mutex_);
    res.status = served.status;
    if (!served.location.empty()) res.set_header("Location", served.location);
    if (served.drip == 0) {
      res.set_content(served.body, "application/octet-stream");
      return;
    }
    res.set_content_provider(served.body.size(), "application/octet-stream",
                             [this, body = served.body, step = served.drip](
                                 std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               // Thirty sleeps of 10 ms make the 300 ms between two steps, cut
                               // small so that the end of the test is noticed early.
                               for (int i = 0; i < 30 && !released_; ++i)
                                 std::this_thread::sleep_for(std::chrono::milliseconds(10));
                               // Returning false makes the server drop the transfer. The last step
                               // is cut to what is left: 100 bytes at a step of 32 go out as 32,
                               // 32, 32 and 4.
                               return !released_ &&
                                      sink.write(body.data() + offset, std::min(step, body.size() - offset));
                             });
  }

  // The file the server offers and the artifact the next manifest announces.
  void set_file(std::string body) {
    std::lock_guard lock(mutex_);
    // Digest and size must be taken before `body` is moved into the answer below.
    artifact_sha_ = sha256_hex(body);
    artifact_size_ = body.size();
    // The whole answer is replaced, so status goes back to 200 and `drip` to 0. A test that wants
    // a slow download sets `drip` after this call.
    download_ = {200, std::move(body), ""};
  }

  // Builds the unsigned release text from the digest and size that set_file stored last, so
  // set_file has to come first or the text announces the earlier file. An empty `url` stands for
  // the server's own download address.
  std::string release_text(const std::string& version, const std::string& min_supported = "0.3.0",
                           std::string url = "") {
    if (url.empty()) url = server_.origin() + "/static/releases/new.AppImage";
    Json release = {{"version", version},
                    {"min_supported", min_supported},
                    {"notes", "Caf\xC3\xA9 fixes"},
                    {"artifacts",
                     {{"linux-x86_64", {{"url", url}, {"sha256", artifact_sha_}, {"size", artifact_size_}}}}}};
    return release.dump();
  }

  // Serves a manifest signed by the test key and returns its bytes.
  std::string serve_manifest(const std::string& release, std::size_t pad_to = 0) {
    std::string doc = *signer::sign_release(test_key().private_pem, release);
    // The padding is added after signing, as spaces behind the closing brace. JSON allows white
    // space there, so the document still parses and its signature still holds. A `pad_to` no
    // larger than the document changes nothing.
    if (pad_to > doc.size()) doc.append(pad_to - doc.size(), ' ');
    std::lock_guard lock(mutex_);
    manifest_ = {200, doc, ""};
    return doc;
  }

  // `appimage_env` takes the place of the APPIMAGE variable, with nullopt for unset, so these
  // tests need not touch the real environment. The cycle runs on the calling thread and is
  // finished when this returns.
  UpdateCycleResult cycle(std::optional<std::string> appimage_env) {
    UpdateCheckInputs inputs{server_.origin(), pki().ca_pem, test_key().public_text,
                             std::move(appimage_env)};
    return run_update_cycle(inputs, memory_);
  }
  UpdateCycleResult cycle() { return cycle(appimage_.string()); }

  TlsTestServer server_{pki()};
  TempDirectory app_dir_;
  fs::path appimage_;
  // Carried from one cycle to the next within a test; a downloaded version recorded here is not
  // fetched again.
  UpdateCheckerMemory memory_;
  std::mutex mutex_;
  Served manifest_;
  Served download_;
  std::string artifact_sha_;
  std::uint64_t artifact_size_ = 0;
  std::atomic<int> manifest_requests_{0};
  std::atomic<int> download_requests_{0};
  std::atomic<bool> released_{false};  // dripping answers stop
};

TEST_F(UpdateCycleTest, DownloadsANewerVersionOnceAndReportsItReady) {
  const std::string doc = serve_manifest(release_text("0.5.0"));
  // Under this mask a plain create would give directories 0755 and files 0644. The 0700 and 0600
  // expected below therefore have to come from the update code itself.
  testing::ScopedUmask mask(022);
  UpdateCycleResult first = cycle();
  ASSERT_TRUE(first.report.has_value());
  EXPECT_TRUE(first.console_lines.empty()) << first.console_lines[0];
  // The exact text also fixes the key order and shows that the notes pass through as UTF-8.
  // `required` is false because the running 0.4.0 is not below the minimum of 0.3.0.
  EXPECT_EQ(to_compact_json(first.report->status),
            "{\"app\":{\"available\":true,\"notes\":\"Caf\xC3\xA9 fixes\",\"ready\":true,"
            "\"required\":false,\"version\":\"0.5.0\"},\"current_version\":\"0.4.0\",\"miner\":{}}");
  ASSERT_TRUE(first.report->ready_dir.has_value());
  const fs::path dir = *first.report->ready_dir;
  // The reported path is canonical, while the temporary directory's own path may lead through a
  // link, so it is resolved before comparing.
  EXPECT_EQ(dir.parent_path(), fs::canonical(app_dir_.path()));
  std::string name = dir.filename().string();
  ASSERT_EQ(name.size(), kUpdateDirPrefix.size() + 6);
  EXPECT_TRUE(name.starts_with(kUpdateDirPrefix));
  EXPECT_EQ(testing::file_text(dir / "candidate"), appimage_bytes("new app bytes"));
  EXPECT_EQ(testing::file_text(dir / "release.json"), doc);  // byte for byte
  // What waits to be installed is the user's alone.
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(::stat((dir / "candidate").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(memory_.downloaded_version, "0.5.0");

  // The same version again: ready, with no new directory and no new download.
  UpdateCycleResult second = cycle();
  ASSERT_TRUE(second.report.has_value());
  // The directory is reported just by the cycle that filled it. Later cycles still say `ready` in
  // the status, which is why the two statuses are equal.
  EXPECT_FALSE(second.report->ready_dir.has_value());
  EXPECT_EQ(second.report->status, first.report->status);
  EXPECT_EQ(download_requests_, 1);
  EXPECT_EQ(manifest_requests_, 2);
  EXPECT_EQ(update_dirs(app_dir_.path()).size(), 1u);

  // A newer one published later gets a directory of its own.
  serve_manifest(release_text("0.6.0", "0.4.1"));
  UpdateCycleResult third = cycle();
  ASSERT_TRUE(third.report && third.report->ready_dir);
  EXPECT_NE(*third.report->ready_dir, dir);
  // The running 0.4.0 is below this release's minimum of 0.4.1, so the update is no longer
  // optional.
  EXPECT_EQ(third.report->status["app"]["required"], true);
  EXPECT_EQ(download_requests_, 2);
}

TEST_F(UpdateCycleTest, StatusFollowsTheVersions) {
  struct Case {
    std::string version, min_supported;
    bool available, required;
  };
  const Case cases[] = {
      {"0.4.0", "0.4.0", false, false},
      {"0.3.9", "0.1", false, false},
      {"0.4.0.1", "0.4.0", true, false},
      {"0.5.0", "0.4.0.1", true, true},
  };
  for (const auto& c : cases) {
    serve_manifest(release_text(c.version, c.min_supported));
    UpdateCycleResult r = cycle();
    ASSERT_TRUE(r.report.has_value()) << c.version;
    const Json& app = r.report->status["app"];
    EXPECT_EQ(app["available"], c.available) << c.version;
    EXPECT_EQ(app["required"], c.required) << c.version;
    EXPECT_EQ(app["version"], c.version);
    // A report of a newer version always says ready or download_error.
    EXPECT_EQ(app.contains("ready"), c.available) << c.version;
    EXPECT_FALSE(app.contains("download_error")) << c.version;
  }
  // Nothing was fetched for the versions that were not newer.
  EXPECT_EQ(download_requests_, 2);
}

// Servers that send something well inside every wait: the manifest request
// ends at its total limit, a download slower than the minimum rate at one
// wait window (both shortened for the test), each with its own console line.
TEST_F(UpdateCycleTest, DrippingServersEndWithinTheirLimits) {
  // Built by hand because cycle() leaves the waits at their defaults. http_wait is also the window
  // over which the download's rate is judged.
  UpdateCheckInputs inputs{server_.origin(), pki().ca_pem, test_key().public_text, appimage_.string()};
  // The total limit falls due before a first rate window can end.
  inputs.http_wait = std::chrono::seconds(3);
  inputs.manifest_limit = std::chrono::seconds(2);
  {
    // About 27 KB a second, far above the minimum rate: only the total
    // limit can end it before its 256 KiB are through.
    serve_manifest(release_text("0.5.0"), kMaxManifestBytes);
    std::lock_guard lock(mutex_);
    // Set after serve_manifest, which replaces the whole answer and would reset it. 256 KiB in
    // steps of 8192 bytes are 32 steps of 300 ms, 9.6 s in all, far beyond the 2 s limit.
    manifest_.drip = 8192;
  }
  auto start = std::chrono::steady_clock::now();
  UpdateCycleResult slow_manifest = run_update_cycle(inputs, memory_);
  auto took = std::chrono::steady_clock::now() - start;
  // Without a manifest there is nothing to report, unlike the slow download below, where the
  // version is already known.
  EXPECT_FALSE(slow_manifest.report.has_value());
  ASSERT_EQ(slow_manifest.console_lines.size(), 1u);
  EXPECT_TRUE(slow_manifest.console_lines[0].starts_with("Kestrova update check: Timeout was reached"))
      << slow_manifest.console_lines[0];
  // The transfer keeps its limits in whole milliseconds on its own clock, so
  // it may end a moment before ours says 2 s (seen: 0.3 ms early).
  EXPECT_GE(took, std::chrono::seconds(2) - std::chrono::milliseconds(10));

  // At one byte every 300 ms these 4096 bytes would take about 20 minutes. The content need not be
  // an AppImage, as the transfer ends long before its bytes could be checked.
  set_file(std::string(4096, 'n'));
  // Needed after set_file so that the new digest is announced, and it also puts the manifest's
  // `drip` back to 0.
  serve_manifest(release_text("0.5.0"));
  {
    std::lock_guard lock(mutex_);
    download_.drip = 1;  // about 3 bytes a second, far below the minimum
  }
  UpdateCycleResult slow_download = run_update_cycle(inputs, memory_);
  ASSERT_TRUE(slow_download.report.has_value());
  EXPECT_EQ(slow_download.report->status["app"]["download_error"], true);
  ASSERT_EQ(slow_download.console_lines.size(), 1u);
  EXPECT_TRUE(slow_download.console_lines[0].starts_with("Kestrova update: Timeout was reached"))
      << slow_download.console_lines[0];
  // The directory made for the download has to be gone again after the timeout.
  EXPECT_TRUE(update_dirs(app_dir_.path()).empty());
}

// The minimum rate is for the two downloads: a manifest far slower than it,
// but steady and within its total limit, is read; the download after it, as
// slow, is still ended at one rate window.
TEST_F(UpdateCycleTest, ASlowManifestIsReadWhileASlowDownloadIsRefused) {
  UpdateCheckInputs inputs{server_.origin(), pki().ca_pem, test_key().public_text, appimage_.string()};
  inputs.http_wait = std::chrono::seconds(3);
  // A manifest of 640 bytes, for example, goes out in 20 steps of 32 bytes and takes 6 s: longer
  // than the 3 s window, yet well within this limit.
  inputs.manifest_limit = std::chrono::seconds(60);
  set_file(appimage_bytes(std::string(4096, 'n')));
  const std::string doc = serve_manifest(release_text("0.5.0"));
  {
    std::lock_guard lock(mutex_);
    manifest_.drip = 32;  // about 107 bytes a second, a tenth of the minimum
    download_.drip = 1;   // about 3 bytes a second
  }
  // Longer than a rate window, so the minimum would have ended it.
  ASSERT_GT(doc.size() / 32 * 300, 3000u);
  UpdateCycleResult r = run_update_cycle(inputs, memory_);
  ASSERT_TRUE(r.report.has_value()) << (r.console_lines.empty() ? "" : r.console_lines[0]);
  EXPECT_EQ(r.report->status["app"]["version"], "0.5.0");
  // The version above proves that the manifest was read to its end, so this error belongs to the
  // download alone.
  EXPECT_EQ(r.report->status["app"]["download_error"], true);
  ASSERT_EQ(r.console_lines.size(), 1u);
  EXPECT_TRUE(r.console_lines[0].starts_with("Kestrova update: Timeout was reached")) << r.console_lines[0];
  EXPECT_TRUE(update_dirs(app_dir_.path()).empty());
}

// Version 0.4.0 is the running one, so neither cycle starts a download and the manifest's size
// alone decides. The spaces that pad it count towards the limit like any other byte.
TEST_F(UpdateCycleTest, ManifestOfExactlyTheLimitIsReadAndOneMoreIsRefused) {
  serve_manifest(release_text("0.4.0"), kMaxManifestBytes);
  UpdateCycleResult at_limit = cycle();
  ASSERT_TRUE(at_limit.report.has_value());

  serve_manifest(release_text("0.4.0"), kMaxManifestBytes + 1);
  UpdateCycleResult over = cycle();
  EXPECT_FALSE(over.report.has_value());
  EXPECT_EQ(over.console_lines, std::vector<std::string>{"Kestrova update check: Oversized manifest"});
}

// Each case breaks the check at a different point, from the HTTP status through parsing to the
// signature. All of them must end with one console line, no report and no download.
TEST_F(UpdateCycleTest, FailedChecksReportNothing) {
  // A well-formed release with a valid signature, but by a key pair made just for this line, so
  // nothing but the key is wrong.
  std::string other_origin_doc = *signer::sign_release(
      signer::generate_key_pair()->private_pem, release_text("0.5.0"));
  // Deep enough to exhaust the stack of any recursive walk, within the size cap.
  const std::size_t depth = 130000;
  // Two runs of 130000 brackets and the text around them come to about 260100 bytes, just under
  // the 262144 of the limit. The document is thus refused for its depth and not for its size.
  const std::string nested = R"({"app_update_signature":")" + std::string(86, 'A') + R"(==","app_update":)" +
                             std::string(depth, '[') + std::string(depth, ']') + "}";
  ASSERT_LE(nested.size(), kMaxManifestBytes);
  struct Case {
    Served manifest;
    std::string line;
  };
  // A redirect is not followed but counts as unavailable, just like the 500. `{}` is valid JSON,
  // so it gets past the parser and fails at the next step, where the signed release is looked for.
  const Case cases[] = {
      {{301, "", server_.origin() + "/elsewhere"}, "Kestrova update check: Update manifest unavailable"},
      {{302, "", server_.origin() + "/elsewhere"}, "Kestrova update check: Update manifest unavailable"},
      {{500, "oops", ""}, "Kestrova update check: Update manifest unavailable"},
      {{200, "{not json", ""}, "Kestrova update check: invalid JSON"},
      {{200, "{}", ""}, "Kestrova update check: Missing signed release"},
      {{200, nested, ""}, "Kestrova update check: invalid JSON: nested deeper than 64"},
      {{200, other_origin_doc, ""}, "Kestrova update check: signature error: the signature does not verify with the release key"},
  };
  for (const auto& c : cases) {
    {
      std::lock_guard lock(mutex_);
      // Put in place directly, since serve_manifest would sign the text with the right key.
      manifest_ = c.manifest;
    }
    UpdateCycleResult r = cycle();
    EXPECT_FALSE(r.report.has_value()) << c.line;
    EXPECT_EQ(r.console_lines, std::vector<std::string>{c.line});
  }
  EXPECT_EQ(download_requests_, 0);
}

TEST_F(UpdateCycleTest, FailedDownloadsReportAnErrorAndLeaveNoDirectory) {
  const std::string right = appimage_bytes("new app bytes");
  std::string other = right;
  // The length stays the same, so just the digest can tell this file from the announced one.
  other.back() = 'z';
  std::string arm_elf = right;
  // An ELF header holds e_machine in two bytes from offset 18, low byte first. The value for
  // AArch64 is 0x00b7, so changing the low byte is enough.
  arm_elf[18] = static_cast<char>(0xb7);  // e_machine: AArch64
  struct Case {
    std::string name;
    Served served;
    std::string line;
    bool announced = false;  // the manifest announces exactly what is served
  };
  // The first seven cases announce `right` and serve something else. The last two announce exactly
  // what they serve, so size and digest match and the refusal has to come from the look at the
  // file's format.
  const Case cases[] = {
      {"one byte long", {200, right + "x", ""}, "Kestrova update: Update hash mismatch"},
      {"one byte short", {200, right.substr(1), ""}, "Kestrova update: Update hash mismatch"},
      {"other bytes", {200, other, ""}, "Kestrova update: Update hash mismatch"},
      {"empty", {200, "", ""}, "Kestrova update: Update hash mismatch"},
      {"redirect", {302, "", "/static/releases/other"}, "Kestrova update: Update download unavailable"},
      {"moved", {301, "", "/static/releases/other"}, "Kestrova update: Update download unavailable"},
      {"missing", {404, "", ""}, "Kestrova update: Update download unavailable"},
      // Signed and matching, but no AppImage this computer runs.
      {"a script", {200, "#!/bin/sh\necho new app\n", ""}, "Kestrova update: Update is not an AppImage", true},
      {"an AppImage for another machine", {200, arm_elf, ""}, "Kestrova update: Update is not an AppImage", true},
  };
  for (const auto& c : cases) {
    // The order of these steps matters: set_file stores the digest, serve_manifest signs it into
    // the release, and only then is the served answer swapped. Swapping it earlier would be undone
    // by set_file.
    set_file(c.announced ? c.served.body : right);  // the manifest announces this file...
    serve_manifest(release_text("0.5.0"));
    {
      std::lock_guard lock(mutex_);
      download_ = c.served;  // ...and the server sends this
    }
    UpdateCycleResult r = cycle();
    ASSERT_TRUE(r.report.has_value()) << c.name;
    EXPECT_EQ(r.console_lines, std::vector<std::string>{c.line}) << c.name;
    EXPECT_EQ(r.report->status["app"]["download_error"], true) << c.name;
    EXPECT_FALSE(r.report->status["app"].contains("ready")) << c.name;
    EXPECT_FALSE(r.report->ready_dir.has_value());
    EXPECT_TRUE(update_dirs(app_dir_.path()).empty()) << c.name;
    // Were the version remembered after a failure, the next cycle would take it for downloaded and
    // never fetch it.
    EXPECT_FALSE(memory_.downloaded_version.has_value());
  }
  // The next cycle tries again from the start and succeeds.
  set_file(right);
  serve_manifest(release_text("0.5.0"));
  UpdateCycleResult r = cycle();
  ASSERT_TRUE(r.report && r.report->ready_dir);
}

TEST_F(UpdateCycleTest, UpperCaseDigestMatches) {
  std::string release = release_text("0.5.0");
  Json upper = Json::parse(release);
  std::string sha = upper["artifacts"]["linux-x86_64"]["sha256"];
  // toupper is undefined for negative values, which a plain char can hold, hence the cast to
  // unsigned char first.
  for (char& ch : sha) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  upper["artifacts"]["linux-x86_64"]["sha256"] = sha;
  // Signed after the change, so the signature covers the upper-case digest and the comparison of
  // digests is what the test is about.
  serve_manifest(upper.dump());
  UpdateCycleResult r = cycle();
  ASSERT_TRUE(r.report && r.report->ready_dir) << (r.console_lines.empty() ? "" : r.console_lines[0]);
}

// Either the address or the running program rules the download out here, before any request for
// the file is made. The report still names the new version, with `download_error` set.
TEST_F(UpdateCycleTest, DownloadNeedsATrustedUrlAndAnAppImage) {
  fs::path lower = app_dir_.path() / "Kestrova.appimage";
  // The file exists, so the case that uses it can fail for nothing but the spelling of its
  // extension.
  write_file(lower, "old app");
  struct Case {
    std::string name;
    std::string url;
    std::optional<std::string> appimage;
    std::string line;
  };
  // An empty url means the server's own, correct address. The localhost address has the same port
  // and path as the real one, but origins are compared as written, so another host name makes it
  // untrusted. The last address has the right origin but lies outside /static/releases/.
  const Case cases[] = {
      {"no APPIMAGE", "", std::nullopt, "Kestrova update: Not running as an AppImage"},
      {"lower-case extension", "", lower.string(), "Kestrova update: Not running as an AppImage"},
      {"missing file", "", (app_dir_.path() / "Gone.AppImage").string(),
       "Kestrova update: " + (app_dir_.path() / "Gone.AppImage").string() + ": No such file or directory"},
      {"other origin", "https://localhost:" + std::to_string(server_.port()) + "/static/releases/new.AppImage",
       appimage_.string(), "Kestrova update: Untrusted download"},
      {"outside the release path", server_.origin() + "/static/new.AppImage", appimage_.string(),
       "Kestrova update: Untrusted download"},
  };
  for (const auto& c : cases) {
    serve_manifest(release_text("0.5.0", "0.3.0", c.url));
    UpdateCycleResult r = cycle(c.appimage);
    ASSERT_TRUE(r.report.has_value()) << c.name;
    EXPECT_EQ(r.console_lines, std::vector<std::string>{c.line}) << c.name;
    EXPECT_EQ(r.report->status["app"]["download_error"], true) << c.name;
  }
  // The server would have answered the request for the localhost address too, so a count of 0
  // shows that it was never sent.
  EXPECT_EQ(download_requests_, 0);
  EXPECT_TRUE(update_dirs(app_dir_.path()).empty());
}

TEST_F(UpdateCycleTest, ThreadChecksAtOnceThenEveryIntervalUntilPostingFails) {
  serve_manifest(release_text("0.5.0"));
  // A stale directory is cleaned before the first check.
  fs::path stale = app_dir_.path() / (std::string(kUpdateDirPrefix) + "OLD123");
  fs::create_directory(stale);
  // The time is set after the directory is made, and 48 hours put it well past the one day after
  // which an update directory counts as stale.
  set_mtime(stale, std::chrono::system_clock::now() - std::chrono::hours(48));

  // The checker's thread takes APPIMAGE from the real environment, unlike cycle(), which is handed
  // it. ScopedEnv limits the change to this test.
  testing::ScopedEnv env;
  env.set("APPIMAGE", appimage_.string());
  std::vector<UpdateReport> reports;
  std::promise<void> done;
  UpdateCheckerSettings settings{server_.origin(), pki().ca_pem, test_key().public_text,
                                 std::chrono::milliseconds(50)};
  // The callback runs on the checker's thread, and its result says whether the report could be
  // delivered. It uses this test's local variables by reference, so the test waits on `done`
  // before it reads them.
  ASSERT_TRUE(start_update_checker(settings, [&](UpdateReport report) {
                reports.push_back(std::move(report));
                if (reports.size() < 3) return true;
                // Setting the promise after the last push_back makes it safe for the test's thread
                // to read `reports` without a lock once the future is ready.
                done.set_value();
                return false;  // the loop is gone: the thread ends
              }).ok());
  ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  ASSERT_EQ(reports.size(), 3u);
  // As with repeated cycles, the first report alone carries the directory. The later ones say
  // `ready` from memory, and the server has seen a single download.
  EXPECT_TRUE(reports[0].ready_dir.has_value());
  EXPECT_FALSE(reports[1].ready_dir.has_value());
  EXPECT_EQ(reports[1].status["app"]["ready"], true);
  EXPECT_EQ(download_requests_, 1);
  EXPECT_FALSE(fs::exists(stale));
  // After the failed post no further check is made.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // The 300 ms cover six intervals of 50 ms, so a thread that was still running would have asked
  // for the manifest again.
  EXPECT_EQ(manifest_requests_, 3);
}

// Started from a program that itself runs as an AppImage, a package-installed
// Kestrova inherits that program's APPIMAGE and APPDIR: the checker's
// download and the close's install must leave that program alone.
TEST_F(UpdateCycleTest, AnInheritedAppImageOfAnotherProgramIsLeftAlone) {
  serve_manifest(release_text("0.5.0"));
  testing::ScopedEnv env;
  env.set("APPIMAGE", appimage_.string());
  // The directory is created below, so it is a real APPDIR, but the test's executable does not lie
  // in it. That alone must make the APPIMAGE count as another program's.
  env.set("APPDIR", (app_dir_.path() / "squashfs-root").string());
  fs::create_directory(app_dir_.path() / "squashfs-root");
  ASSERT_FALSE(current_appimage().ok());
  EXPECT_EQ(current_appimage().error().message(), "Not running as an AppImage");

  std::promise<UpdateReport> first;
  // With an hour between checks, just the first one falls within the test.
  UpdateCheckerSettings settings{server_.origin(), pki().ca_pem, test_key().public_text,
                                 std::chrono::hours(1)};
  ASSERT_TRUE(start_update_checker(settings, [&](UpdateReport report) {
                first.set_value(std::move(report));
                return false;
              }).ok());
  auto reported = first.get_future();
  ASSERT_EQ(reported.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  UpdateReport report = reported.get();
  // The check itself still works and reports the new version; it is the download that is refused,
  // since there is no AppImage of our own to put it beside.
  EXPECT_EQ(report.status["app"]["download_error"], true);
  EXPECT_FALSE(report.ready_dir.has_value());
  EXPECT_EQ(download_requests_, 0);
  EXPECT_TRUE(update_dirs(app_dir_.path()).empty());
  EXPECT_EQ(testing::file_text(appimage_), "old app");

  // Run from inside APPDIR, as the AppImage's own program is, the APPIMAGE is ours.
  env.set("APPDIR", fs::canonical("/proc/self/exe").parent_path().string());
  // APPDIR is now the directory of the running test program, found through /proc/self/exe, while
  // APPIMAGE has not changed. The answer therefore turns on where the executable lies.
  auto own = current_appimage();
  ASSERT_TRUE(own.ok()) << own.error().full_with_path();
  EXPECT_EQ(*own, fs::canonical(appimage_));
}

// own_appimage is given all three values as arguments, so the cases need no environment and no
// program started from these places. The files are made because links and missing directories have
// to be resolved on a real file system.
TEST(OwnAppImage, AnAppDirTheExecutableIsNotInNamesAnotherProgram) {
  TempDirectory tmp;
  const fs::path root = fs::canonical(tmp.path());
  fs::create_directories(root / "app" / "usr" / "bin");
  fs::create_directories(root / "application");
  std::ofstream(root / "app" / "usr" / "bin" / "kestrova") << "x";
  std::ofstream(root / "application" / "kestrova") << "x";
  std::ofstream(root / "kestrova") << "x";
  fs::create_directory_symlink(root / "app", root / "link");
  // No file is made at this path: the function hands the value back as it came and judges by
  // `appdir` and `executable`.
  const std::string image = "/apps/Other.AppImage";
  struct Case {
    const char* name;
    std::optional<std::string> appdir;
    fs::path executable;
    bool ours;
  };
  // `application` starts with the letters of `app`, so a plain comparison of strings would wrongly
  // take it for inside; whole path components have to match. An APPDIR that is empty or does not
  // exist is not treated like an unset one: the executable cannot be shown to lie in it, so the
  // image is not ours.
  const Case cases[] = {
      {"no APPDIR", std::nullopt, root / "kestrova", true},
      {"inside APPDIR", (root / "app").string(), root / "app" / "usr" / "bin" / "kestrova", true},
      {"inside, APPDIR through a link", (root / "link").string(), root / "app" / "usr" / "bin" / "kestrova", true},
      {"inside, APPDIR with a trailing slash", (root / "app").string() + "/", root / "app" / "usr" / "bin" / "kestrova", true},
      {"outside APPDIR", (root / "app").string(), root / "kestrova", false},
      {"a sibling that shares the name's start", (root / "app").string(), root / "application" / "kestrova", false},
      {"APPDIR that does not exist", (root / "gone").string(), root / "kestrova", false},
      {"empty APPDIR", "", root / "kestrova", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(own_appimage(image, c.appdir, c.executable),
              c.ours ? std::optional<std::string>(image) : std::nullopt);
  }
  // Without APPIMAGE there is nothing to own, whatever APPDIR says.
  EXPECT_EQ(own_appimage(std::nullopt, (root / "app").string(), root / "kestrova"), std::nullopt);
}

// Before the first check `app` is an empty object rather than one with `available` false, so "not
// checked yet" can be told from "nothing newer".
TEST(InitialUpdateStatus, IsEmptyWithTheRunningVersion) {
  EXPECT_EQ(to_compact_json(initial_update_status()),
            R"({"app":{},"current_version":"0.4.0","miner":{}})");
}

// --- files -------------------------------------------------------------------

TEST(CurrentAppImage, NeedsARegularFileEndingInAppImage) {
  TempDirectory tmp;
  // Resolved first, because the expected paths below are compared as text with canonical results.
  const fs::path dir = fs::canonical(tmp.path());
  write_file(dir / "Kestrova.AppImage", "x");
  write_file(dir / "Kestrova.appimage", "x");
  // In std::filesystem's terms a leading dot starts the stem, so `.AppImage` has no extension and
  // is refused, while `..AppImage` is the stem `.` with the extension `.AppImage` and is accepted.
  write_file(dir / ".AppImage", "x");
  write_file(dir / "..AppImage", "x");
  write_file(dir / "real.bin", "x");
  fs::create_directory(dir / "Dir.AppImage");
  // The two links differ in which end has the right name. `link` leads to a real AppImage and is
  // accepted as its target; `Fake.AppImage` leads to `real.bin` and is refused, so the extension
  // is judged after links are resolved.
  fs::create_symlink(dir / "Kestrova.AppImage", dir / "link");
  fs::create_symlink(dir / "real.bin", dir / "Fake.AppImage");
  struct Case {
    std::optional<std::string> env;
    std::string outcome;  // error message, or "=" + canonical path
  };
  const Case cases[] = {
      {std::nullopt, "Not running as an AppImage"},
      {(dir / "Kestrova.AppImage").string(), "=" + (dir / "Kestrova.AppImage").string()},
      {(dir / "." / "link").string(), "=" + (dir / "Kestrova.AppImage").string()},
      {(dir / "..AppImage").string(), "=" + (dir / "..AppImage").string()},
      {(dir / "Kestrova.appimage").string(), "Not running as an AppImage"},
      {(dir / ".AppImage").string(), "Not running as an AppImage"},
      {(dir / "Dir.AppImage").string(), "Not running as an AppImage"},
      {(dir / "Fake.AppImage").string(), "Not running as an AppImage"},
      {(dir / "Missing.AppImage").string(), "No such file or directory"},
  };
  for (const auto& c : cases) {
    auto r = current_appimage(c.env);
    std::string label = c.env.value_or("(unset)");
    if (c.outcome.starts_with("=")) {
      ASSERT_TRUE(r.ok()) << label << ": " << r.error().full_with_path();
      // Drops the leading "=", which just marks the outcome as a path.
      EXPECT_EQ(r->string(), c.outcome.substr(1));
    } else {
      ASSERT_FALSE(r.ok()) << label;
      EXPECT_EQ(r.error().message(), c.outcome) << label;
    }
  }
}

// A file that differs gives false, while one that cannot be read gives an error, so callers can
// tell the two apart. The digest is accepted in either case of letters.
TEST(FileMatches, ComparesLengthThenDigest) {
  TempDirectory tmp;
  const fs::path file = tmp.path() / "f";
  std::string content(200000, 'k');  // several hash reads
  write_file(file, content);
  std::string sha = sha256_hex(content);
  std::string upper = sha;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_TRUE(*file_matches(file, {"", sha, content.size()}));
  EXPECT_TRUE(*file_matches(file, {"", upper, content.size()}));
  // The digest is right here and the length is off by one; in the next line it is the other way
  // round. Each must be enough to refuse the file.
  EXPECT_FALSE(*file_matches(file, {"", sha, content.size() + 1}));
  EXPECT_FALSE(*file_matches(file, {"", sha256_hex("other"), content.size()}));
  auto missing = file_matches(tmp.path() / "none", {"", sha, 1});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "No such file or directory");
}

TEST(CleanStaleUpdates, KeepsRecentFutureAndTheNewestBackup) {
  TempDirectory tmp;
  const fs::path dir = tmp.path();
  const auto now = std::chrono::system_clock::now();
  using std::chrono::hours;
  using std::chrono::seconds;
  struct Entry {
    std::string suffix;
    std::chrono::system_clock::duration age;  // how far in the past (negative: future)
    const char* previous;                     // file inside, or nullptr
    bool stays;
  };
  // The limit is one day, 86400 s: at 86399 s a directory stays, at exactly 86400 s it goes.
  // backupA is past the limit at 30 hours but stays as the newest one holding a previous.AppImage.
  // backupC goes because previous.exe does not count as a backup.
  const Entry entries[] = {
      {"recent", hours(1), nullptr, true},
      {"almost", seconds(86399), nullptr, true},
      {"exactly", seconds(86400), nullptr, false},
      {"old", hours(48), nullptr, false},
      {"future", -hours(5), nullptr, true},
      {"backupA", hours(30), "previous.AppImage", true},   // newest holding a backup
      {"backupB", hours(40), "previous.AppImage", false},  // an older backup goes
      {"backupC", hours(50), "previous.exe", false},
      {"backupD", hours(72), "previous.AppImage", false},
  };
  // Set the times after the contents, since adding files changes them.
  for (const auto& e : entries) {
    fs::path d = dir / (std::string(kUpdateDirPrefix) + e.suffix);
    fs::create_directory(d);
    if (e.previous) write_file(d / e.previous, "old app");
  }
  // A "previous.AppImage" that is a directory is no backup.
  fs::create_directory(dir / (std::string(kUpdateDirPrefix) + "notfile"));
  fs::create_directory(dir / (std::string(kUpdateDirPrefix) + "notfile") / "previous.AppImage");
  // A symbolic link with the prefix never counts and its target is left alone.
  fs::path outside = dir / "outside";
  fs::create_directory(outside);
  // The target is made 100 hours old below, so a cleanup that followed the link would find a stale
  // directory and remove it.
  fs::create_directory_symlink(outside, dir / (std::string(kUpdateDirPrefix) + "symlink"));
  // Other names are never touched.
  fs::create_directory(dir / "unrelated");

  // Ages are subtracted from the one `now` taken at the start, so a negative age lands in the
  // future: -5 hours gives a time five hours ahead.
  auto set_age = [&](const fs::path& p, std::chrono::system_clock::duration age) {
    set_mtime(p, now - age);
  };
  for (const auto& e : entries) set_age(dir / (std::string(kUpdateDirPrefix) + e.suffix), e.age);
  set_age(dir / (std::string(kUpdateDirPrefix) + "notfile"), hours(100));
  set_age(outside, hours(100));
  set_age(dir / "unrelated", hours(100));

  // Gets the same `now` the ages were counted from. With a fresh reading of the clock, the entry
  // at 86399 s could pass the limit while the test runs.
  clean_stale_update_dirs(dir, now);
  for (const auto& e : entries)
    EXPECT_EQ(fs::exists(dir / (std::string(kUpdateDirPrefix) + e.suffix)), e.stays) << e.suffix;
  EXPECT_FALSE(fs::exists(dir / (std::string(kUpdateDirPrefix) + "notfile")));
  // is_symlink looks at the link itself, where exists would follow it and answer for the target.
  EXPECT_TRUE(fs::is_symlink(dir / (std::string(kUpdateDirPrefix) + "symlink")));
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_TRUE(fs::exists(dir / "unrelated"));
}

TEST(CleanStaleUpdates, WorksBesideTheAppImageAndSkipsWithoutOne) {
  TempDirectory tmp;
  fs::path app = tmp.path() / "Kestrova.AppImage";
  write_file(app, "x");
  fs::path old = tmp.path() / (std::string(kUpdateDirPrefix) + "abcdef");
  fs::create_directory(old);
  const auto now = std::chrono::system_clock::now();
  // One hour past the limit, so the directory is stale and stays in the next two calls just
  // because they find no AppImage.
  set_mtime(old, now - std::chrono::hours(25));
  clean_stale_updates(std::nullopt, now);
  // This path lies in the same directory but does not name an AppImage, so nothing beside it may
  // be cleaned. The check that `old` still exists has to come before the call with the real
  // AppImage, which removes it.
  clean_stale_updates((tmp.path() / "other.bin").string(), now);
  EXPECT_TRUE(fs::exists(old));
  clean_stale_updates(app.string(), now);
  EXPECT_FALSE(fs::exists(old));
}

}  // namespace
}  // namespace kestrova

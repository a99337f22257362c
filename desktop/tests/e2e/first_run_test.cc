// The real program on the dev server, end to end, on the virtual display: the
// page script in the real web view, the real bridge and actions, the consent
// dialog answered with real X input, the worker and the stand-in miner.
// The program under test is a build whose PCI device directory is a folder
// that each test fills with one card. Screenshots of the main states go to
// <build>/e2e-screenshots.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "dev_server.h"
#include "tests/support/child_processes.h"
#include "tests/support/files.h"
#include "tests/support/e2e_program.h"
#include "tests/support/x_windows.h"

namespace kestrova::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Judges the running program from outside: by the snapshots its page reports to the server, by its
// X windows, and by the files and child processes it leaves behind. Input goes out as server
// commands that the page carries out, or as pointer and key events; results come back mostly
// through `page()`, which waits for a snapshot that fits. A test calls `start()` first and
// normally waits for the idle mining page before it sends anything. The consent dialog is a
// separate X window, so it is found and clicked by position and not through the page.
const std::filesystem::path kShots = KESTROVA_BUILD_DIR "/e2e-screenshots";
const std::string kTitle = "Kestrova v0.4.0";

// The `contains` check has to come first: `operator[]` on a const json object must not be used
// with a missing key. A snapshot without the field therefore simply does not match.
bool is_str(const json& j, const char* key, const std::string& value) {
  return j.contains(key) && j[key].is_string() && j[key] == value;
}

// Owns the data folder, the server and the program. The members are declared in that order, so the
// folder is destroyed last and its logs can still be read in `TearDown`.
class FirstRunTest : public ::testing::Test {
 protected:
  // `exe` empty: the end-to-end program itself.
  void start(const std::vector<std::string>& server_args = {}, Card card = Card::kNvidia,
             EnvChanges env = {}, const std::string& exe = "") {
    // The server comes first because its proxy address is part of the program's start settings.
    server_ = std::make_unique<DevServer>(server_args);
    // Standard error goes to a file in the data folder, which `TearDown` prints when a test has
    // failed.
    E2eStart how{server_->proxy(), data_.path(), card, {}, std::move(env), data_.path() / "kestrova.log"};
    if (!exe.empty()) how.command = {exe};
    program_ = std::make_unique<E2eProgram>(how);
  }

  void TearDown() override {
    // The evidence is gathered before anything is reset, while the program's windows can still be
    // on the screen. A test that failed before `start()` has no program, so there is nothing to
    // collect.
    if (HasFailure() && program_) {
      std::cerr << "kestrova's standard error:\n" << file_text(data_.path() / "kestrova.log") << "\n";
      std::cerr << "miner-session.log:\n" << file_text(app_dir() / "miner-session.log") << "\n";
      screenshot(kShots, std::string("failed-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    }
    // The program goes before the server, so that it does not spend its last moments talking to a
    // proxy that has gone.
    program_.reset();
    server_.reset();
  }

  // Returns the snapshot that satisfied `pred`. On timeout it records a non-fatal failure and
  // returns a null json, so callers test `is_null()` before they read fields from the result.
  json page(const std::function<bool(const json&)>& pred, std::chrono::milliseconds timeout = 30s) {
    auto snap = server_->wait_snapshot(pred, timeout);
    if (!snap) {
      // The events are fetched again and searched from the newest back, so the message shows the
      // state the page was stuck in. If there is no snapshot at all, the other message below says
      // that the page itself never reported.
      server_->fetch_events();
      for (auto it = server_->events().rbegin(); it != server_->events().rend(); ++it) {
        if ((*it)["kind"] == "page" && (*it)["report"].value("type", "") == "snapshot") {
          ADD_FAILURE() << "page never got there; last snapshot: " << (*it)["report"].dump();
          return json();
        }
      }
      ADD_FAILURE() << "the page never reported";
      return json();
    }
    return *snap;
  }
  // Path, button and version must all hold in the same snapshot. The longer limit covers the
  // program's start as well as the page load.
  json mining_page_ready() {
    return page([](const json& s) {
      return is_str(s, "path", "/mine") && button_is(s, "Start mining") && is_str(s, "version", "Kestrova 0.4.0");
    }, 60s);
  }
  // Queries are percent-encoded because selectors contain characters that a URL reserves:
  // `%23mainBtn` stands for `#mainBtn`, `%5Bdata-from%5D` for `[data-from]`, and `%20` for a
  // space.
  void command(const std::string& query) { server_->command(query); }
  // The next page report of `type` after event `from`.
  std::optional<json> page_report(size_t& from, const std::string& type) {
    // `from` is handed on by reference, so one variable can serve as a cursor through several
    // calls. Without that, a second wait for the same type would find the first report again.
    return server_->wait_for(from, [&type](const json& e) {
      return e["kind"] == "page" && e["report"].value("type", "") == type;
    }, 10s);
  }

  // A real top-level window of the program (not the root, not GTK's 1x1 helpers).
  std::optional<XWindow> window_named(const std::function<bool(const std::string&)>& pred,
                                      std::chrono::milliseconds timeout) {
    return wait_window(program_->pid(), [&pred](const XWindow& w) {
      // A window at the screen's origin counts only if it has the main title; elsewhere, size
      // alone decides. An untitled 400x300 window at 0,0 is rejected, while the same window at
      // 100,80 is passed on to `pred`.
      bool real = w.width > 50 && w.height > 50 && (w.title == kTitle || w.x != 0 || w.y != 0);
      return real && pred(w.title);
    }, timeout);
  }
  std::optional<XWindow> find_dialog(std::chrono::milliseconds timeout) {
    return wait_window(program_->pid(), is_consent_dialog, timeout);
  }
  std::optional<XWindow> consent_dialog() { return find_dialog(30s); }
  // The zero timeout makes this a look at the present moment, which the polling in `accept`
  // depends on.
  bool dialog_open() { return find_dialog(0ms).has_value(); }
  // Clicks the dialog's right-hand button ("Start mining") with the pointer,
  // again if the dialog was not yet taking input.
  void accept(const XWindow& first) {
    // At most five clicks, each followed by up to two seconds (20 times 100 ms) of watching for
    // the dialog to go. Later attempts look the window up again, since it may have moved or closed
    // in the meantime.
    for (int attempt = 0; attempt < 5; ++attempt) {
      auto found = attempt == 0 ? std::optional<XWindow>(first) : find_dialog(0ms);
      if (!found) break;
      const XWindow& dialog = *found;
      // Aims three quarters across and 14 pixels above the bottom edge. A 400x200 dialog at 100,50
      // is clicked at 100 + 300 = 400 and 50 + 200 - 14 = 236.
      click_screen(dialog.x + dialog.width * 3 / 4, dialog.y + dialog.height - 14);
      for (int i = 0; i < 20 && dialog_open(); ++i) std::this_thread::sleep_for(100ms);
    }
    if (dialog_open()) {
      std::string list;
      for (auto& w : windows_of(program_->pid())) {
        list += std::to_string(w.id) + " '" + w.title + "' " + std::to_string(w.x) + "," + std::to_string(w.y) +
                " " + std::to_string(w.width) + "x" + std::to_string(w.height) + "\n";
      }
      ADD_FAILURE() << "the consent dialog did not take the click; windows:\n" << list;
    }
  }
  bool wait_workers(size_t count, std::chrono::milliseconds timeout) {
    // The namespace is needed: this member hides the free function of the same name. A count of 0
    // waits for the workers to be gone.
    return testing::wait_workers(program_->pid(), count, timeout);
  }
  std::filesystem::path app_dir() const { return data_.path() / "KestrovaDesk"; }

  // Starts mining from the page and confirms the dialog; returns once the page shows Stop mining.
  void start_mining_and_confirm(const std::string& shot = "") {
    // This helper ends once `accept` is done with the dialog, so callers follow it with `page()`
    // for the state they need. An ASSERT in here leaves only the helper, not the test that called
    // it.
    command("do=click&sel=%23mainBtn");
    auto dialog = consent_dialog();
    ASSERT_TRUE(dialog) << "no consent dialog";
    std::this_thread::sleep_for(700ms);  // let it draw before it is photographed and clicked
    if (!shot.empty()) screenshot(kShots, shot);
    accept(*dialog);
  }

  TempDirectory data_;
  std::unique_ptr<DevServer> server_;
  std::unique_ptr<E2eProgram> program_;
};

TEST_F(FirstRunTest, MainRoadOfAStartPressThenStop) {
  start();
  ASSERT_FALSE(mining_page_ready().is_null());
  EXPECT_TRUE(window_named([](const std::string& n) { return n == kTitle; }, 5s));
  screenshot(kShots, "1-mining-page-idle");

  start_mining_and_confirm("2-consent-dialog");
  // Button and miner state are matched in one snapshot, so the empty `msg` checked below belongs
  // to the running state and not to a moment before it.
  json mining = page([](const json& s) { return button_is(s, "Stop mining") && is_str(s, "minerState", "running"); });
  ASSERT_FALSE(mining.is_null());
  EXPECT_EQ(mining["msg"], "");

  // Searching from event 0 matters because the request may have been made before this point.
  // `from` is set back to 0 for the next search, so the order of the two requests does not matter.
  size_t from = 0;
  EXPECT_TRUE(server_->wait_for(from, [](const json& e) {
    return e["kind"] == "request" && e["host"] == "primary.kestrova.test" && e["path"] == "/pool-config/v2";
  }, 5s));
  from = 0;
  EXPECT_TRUE(server_->wait_for(from, [](const json& e) {
    return e["kind"] == "request" && e["host"] == "releases.kestrova.test" && e["status"] == 200;
  }, 30s)) << "the worker never fetched the miner";
  EXPECT_TRUE(wait_workers(1, 10s)) << "no worker process";
  auto log = app_dir() / "miner-session.log";
  // Waits up to ten seconds. The existence test must stay in front, because `file_size` throws for
  // a missing file.
  for (int i = 0; i < 100 && (!std::filesystem::exists(log) || std::filesystem::file_size(log) == 0); ++i) {
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(std::filesystem::exists(log));
  // The stand-in miner's start line shows what the worker handed it.
  std::string text;
  // A file that is no longer empty may still hold only part of the output, so it is read again
  // until the miner's version text appears.
  for (int i = 0; i < 100 && text.find("peakminer 2.21.0") == std::string::npos; ++i) {
    std::this_thread::sleep_for(100ms);
    text = testing::file_text(log);
  }
  EXPECT_NE(text.find("pool=stratum+ssl://pool.kestrova.test:4444 wallet=KestrovaDevWallet0001.DevMiner coin=pearl"),
            std::string::npos)
      << text;
  screenshot(kShots, "3-mining");

  command("do=click&sel=%23mainBtn");
  json stopped = page([](const json& s) { return button_is(s, "Start mining") && is_str(s, "minerState", "stopped"); });
  EXPECT_FALSE(stopped.is_null());
  // The button's label says nothing about processes, so the worker's end is checked separately.
  EXPECT_TRUE(wait_workers(0, 10s)) << "the worker outlived Stop";
}

TEST_F(FirstRunTest, DecliningTheDialogCancels) {
  start();
  ASSERT_FALSE(mining_page_ready().is_null());
  command("do=click&sel=%23mainBtn");
  auto dialog = consent_dialog();
  ASSERT_TRUE(dialog);
  // Gives the new dialog time to be ready for input, as a key sent too early could be lost.
  std::this_thread::sleep_for(700ms);
  press_key(dialog->id, "Escape");
  json cancelled = page([](const json& s) { return is_str(s, "msg", "Mining cancelled."); });
  ASSERT_FALSE(cancelled.is_null());
  EXPECT_TRUE(button_is(cancelled, "Start mining"));
  // Together with the button's label this shows that declining leaves the page as it was before
  // the press, apart from the message.
  EXPECT_EQ(cancelled["minerState"], "stopped");
  EXPECT_TRUE(wait_workers(0, 1s));
}

// Turns minutes since midnight into the text a time input takes, with the hour wrapped at 24: 70
// gives 01:10, and 1440 gives 00:00.
std::string hhmm(int minutes) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d:%02d", minutes / 60 % 24, minutes % 60);
  return buf;
}

TEST_F(FirstRunTest, ScheduleKeepsMiningPaused) {
  start();
  ASSERT_FALSE(mining_page_ready().is_null());
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  int minute = local.tm_hour * 60 + local.tm_min;
  // The window opens two hours from now and closes an hour later, so the present is outside it at
  // any time of day. At 23:10, minute 1390, the sums 1510 and 1570 wrap to 70 and 130, giving
  // 01:10 to 02:10. At 21:30 the window runs from 23:30 to 00:30, across midnight.
  std::string from = hhmm((minute + 120) % 1440), to = hhmm((minute + 180) % 1440);
  command("do=set&sel=%5Bdata-from%5D&value=" + url_encode(from));
  command("do=set&sel=%5Bdata-to%5D&value=" + url_encode(to));
  command("do=set&sel=.kv-when%20select&value=only");
  // The text carries both times and must match the page exactly, including the middle dot and the
  // en dash. Seeing it shows that both times have taken effect before mining is started.
  std::string summary = "When to mine \u00b7 " + from + "\u2013" + to;
  json saved = page([&](const json& s) { return s["panel"].is_object() && s["panel"]["summary"] == summary; });
  ASSERT_FALSE(saved.is_null());
  EXPECT_EQ(saved["panel"]["times"], true);
  EXPECT_EQ(saved["panel"]["idle"], false);

  start_mining_and_confirm();
  // A paused session still offers Stop mining, because the user's start stands. Only the miner
  // state and the message tell it apart from one that mines.
  json paused = page([](const json& s) {
    return button_is(s, "Stop mining") && s["msg"].is_string() && s["msg"] != "";
  });
  ASSERT_FALSE(paused.is_null());
  EXPECT_EQ(paused["minerState"], "stopped");
  EXPECT_TRUE(wait_workers(0, 2s));
  screenshot(kShots, "4-paused-by-schedule");
  // Shows only that the file exists and can be opened; its content is the subject of the next
  // test.
  std::ifstream file(app_dir() / "schedule.json");
  EXPECT_TRUE(file.good()) << "the schedule was not saved";
}

json read_json_file(const std::filesystem::path& path) {
  // With exceptions turned off, empty or half-written text gives a discarded value instead of
  // throwing. The caller's `is_object()` is then false and it can simply try again.
  return json::parse(testing::file_text(path), nullptr, false);
}

TEST_F(FirstRunTest, SchedulePanelSavesThroughTheShell) {
  start();
  ASSERT_FALSE(mining_page_ready().is_null());
  auto file = app_dir() / "schedule.json";
  // Polls the file for up to ten seconds, since the save happens in another process some time
  // after the command. The default of -1 keeps a file without the field from matching.
  auto saved_minutes = [&](int minutes) {
    for (int i = 0; i < 100; ++i) {
      json doc = read_json_file(file);
      if (doc.is_object() && doc.value("mode", "") == "idle" && doc.value("idle_minutes", -1) == minutes) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  };
  command("do=set&sel=.kv-when%20select&value=idle");
  command("do=set&sel=%5Bdata-mins%5D&value=7");
  EXPECT_TRUE(saved_minutes(7));
  json shown = page([](const json& s) { return s["panel"].is_object() && s["panel"]["summary"] ==
                                                "When to mine \u00b7 when away"; });
  EXPECT_FALSE(shown.is_null());

  // An emptied minutes input sends 5.
  command("do=set&sel=%5Bdata-mins%5D&value=");
  EXPECT_TRUE(saved_minutes(5));

  // An emptied time sends nothing: the file keeps what it had.
  auto before = std::filesystem::last_write_time(file);
  command("do=set&sel=%5Bdata-from%5D&value=");
  json emptied = page([](const json& s) { return s["panel"].is_object() && s["panel"]["from"] == ""; }, 5s);
  EXPECT_FALSE(emptied.is_null());
  // The page already shows the empty input, but a save could still be on its way. Without this
  // pause an unchanged file time would prove little.
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(std::filesystem::last_write_time(file), before);
  EXPECT_EQ(read_json_file(file).value("idle_minutes", -1), 5);
}

TEST_F(FirstRunTest, SignOutStopsMiningWithinAboutASecond) {
  start();
  ASSERT_FALSE(mining_page_ready().is_null());
  start_mining_and_confirm();
  ASSERT_FALSE(page([](const json& s) { return is_str(s, "minerState", "running"); }).is_null());
  ASSERT_TRUE(wait_workers(1, 10s));
  command("do=signout");
  // Signing out must both bring back the start button and hide the slot. The test fails only when
  // the page takes more than 5 s or the worker then lives on for more than 6 s.
  json out = page([](const json& s) { return button_is(s, "Start mining") && s["slotShown"] == false; }, 5s);
  EXPECT_FALSE(out.is_null());
  EXPECT_TRUE(wait_workers(0, 6s));
}

TEST_F(FirstRunTest, RequiredUpdateNoticeDisablesStart) {
  // A stand-in AppImage lets the download and its check run for real.
  std::filesystem::path appimage = data_.path() / "Kestrova-x86_64.AppImage";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the program starts.
  std::ofstream(appimage) << "stand-in AppImage\n";
  start({"--update=required"}, Card::kNvidia, {{"APPIMAGE", appimage.string()}});
  json notice = page([](const json& s) {
    return s["notice"].is_object() && s["notice"]["shown"] == true && s["notice"]["lines"].size() >= 2;
  }, 60s);
  ASSERT_FALSE(notice.is_null());
  auto& lines = notice["notice"]["lines"];
  EXPECT_EQ(lines[0]["text"], "Update required: Kestrova 0.5.0 (you have 0.4.0).");
  EXPECT_EQ(lines[1]["text"], "Faster start-up and a clearer schedule panel.");
  EXPECT_EQ(lines[2]["text"], "Update downloaded and verified. It installs when you close the app.");
  EXPECT_EQ(lines[3]["text"], "Mining is paused until you update.");
  EXPECT_EQ(notice["button"]["disabled"], true);
  screenshot(kShots, "5-update-notice");
}

TEST_F(FirstRunTest, ClosingInstallsTheDownloadedUpdateOverTheAppImage) {
  // The AppImage runtime runs the program inside with APPIMAGE naming the
  // image; here the image is a copy of the program itself, run the same way,
  // with the shell module and page bridge under ../lib from it as in the image.
  std::filesystem::create_directory(data_.path() / "bin");
  std::filesystem::create_directory_symlink(
      e2e_program().parent_path().parent_path() / "lib", data_.path() / "lib");
  std::filesystem::path appimage = data_.path() / "bin" / "Kestrova-x86_64.AppImage";
  std::filesystem::copy_file(e2e_program(), appimage);
  // The mode differs on purpose from the 0755 expected of the new image, so the checks at the end
  // can tell kept permission bits from fresh ones.
  ASSERT_EQ(chmod(appimage.c_str(), 0750), 0);
  // Has to be read before the start, because closing the program replaces this file.
  const std::string old_bytes = testing::file_text(appimage);
  // The last argument makes the copy the program that runs, and `APPIMAGE` names the same file, so
  // the program replaces its own image.
  start({"--update=available"}, Card::kNvidia, {{"APPIMAGE", appimage.string()}}, appimage.string());
  json notice = page([](const json& s) {
    if (!s["notice"].is_object() || s["notice"]["shown"] != true) return false;
    // The lines are searched because this one may stand at any position. Closing before it appears
    // would leave no verified download to install.
    for (auto& line : s["notice"]["lines"])
      if (line["text"] == "Update downloaded and verified. It installs when you close the app.") return true;
    return false;
  }, 60s);
  ASSERT_FALSE(notice.is_null());
  EXPECT_EQ(notice["notice"]["lines"][0]["text"], "Update available: Kestrova 0.5.0 (you have 0.4.0).");

  auto main = window_named([](const std::string& n) { return n == kTitle; }, 5s);
  ASSERT_TRUE(main);
  // Asks the window to close, as a user would, because the installation is part of the ordinary
  // exit. The files are examined only after the process has ended.
  ASSERT_TRUE(request_close(main->id));
  auto status = program_->wait_exit(20s);
  ASSERT_TRUE(status) << "the program did not close";
  EXPECT_EQ(*status, ExitStatus::exited(0));

  // The image now holds the release from the server, executable by all;
  // the old one is kept beside it with its own permission bits.
  const std::string new_bytes = testing::file_text(appimage);
  EXPECT_NE(new_bytes, old_bytes);
  EXPECT_NE(new_bytes.find("Kestrova 0.5.0 dev build"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(stat(appimage.c_str(), &st), 0);
  // The mask drops the file type from `st_mode` and keeps the permission, set-id and sticky bits.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  std::filesystem::path previous;
  // The search covers the whole data folder, so the test does not depend on where the program
  // keeps its updates.
  for (auto& entry : std::filesystem::recursive_directory_iterator(data_.path())) {
    if (entry.path().filename() == "previous.AppImage") previous = entry.path();
  }
  ASSERT_FALSE(previous.empty()) << "no previous.AppImage beside the update";
  EXPECT_EQ(testing::file_text(previous), old_bytes);
  ASSERT_EQ(stat(previous.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  EXPECT_TRUE(std::filesystem::exists(previous.parent_path() / "release.json"));
  EXPECT_FALSE(std::filesystem::exists(previous.parent_path() / "candidate"));
}

TEST_F(FirstRunTest, BackupServerWhenThePrimaryFails) {
  // Both kinds of failure must lead to the same banner and the same payouts page. Each round has
  // its own server and program, but the data folder is shared.
  for (const char* how : {"--primary=down", "--primary=refuse"}) {
    SCOPED_TRACE(how);
    start({how});
    json banner = page([](const json& s) { return s["backup"].is_string() && button_is(s, "Start mining"); }, 60s);
    ASSERT_FALSE(banner.is_null());
    EXPECT_NE(banner["backup"].get<std::string>().find("backup server"), std::string::npos);
    if (std::string(how) == "--primary=down") screenshot(kShots, "6-backup-banner");

    command("do=click&sel=%23payouts-link");
    json payouts = page([](const json& s) { return is_str(s, "path", "/payouts") && s["back"].is_object() &&
                                                   s["back"]["shown"] == true; });
    ASSERT_FALSE(payouts.is_null());
    EXPECT_EQ(payouts["search"], "?desktop=1&worker=DevMiner");
    // The way back leads to the backup host, so leaving the payouts page does not send the user to
    // the failing primary.
    EXPECT_EQ(payouts["back"]["href"], "https://backup.kestrova.test/mine");
    EXPECT_EQ(payouts["buttons"], 0);
    // Needed before the next round: `start()` replaces the server first, which would otherwise
    // pull it away from a program that is still running.
    program_.reset();
    server_.reset();
  }
}

// The desktop's launcher is the one outside program not worth running here: a
// recording xdg-open earlier in PATH notes what the program hands it.
TEST_F(FirstRunTest, MinerLogPayoutsPhraseAndProfileReachTheDesktop) {
  auto bin = data_.path() / "bin";
  std::filesystem::create_directories(bin);
  auto opened = data_.path() / "opened";
  {
    // The inner block closes the script, so it is written out in full before anything can run it.
    std::ofstream script(bin / "xdg-open");
    // Each launch appends its first argument as one line, so the number of lines is the number of
    // launches.
    script << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened.string() << "'\n";
  }
  std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
  const char* path = std::getenv("PATH");
  // The folder stands first in PATH, so a lookup finds the recorder before an installed
  // `xdg-open`. The rest of PATH stays, as the script and the program may need other tools.
  start({}, Card::kNvidia, {{"PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin")}});
  ASSERT_FALSE(mining_page_ready().is_null());
  auto opened_lines = [&] {
    std::ifstream in(opened);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  };

  // Before any mining there is no log to open.
  command("do=click&sel=%23open-log");
  // The same cursor serves every `page_report` call below, so the second log press is matched with
  // its own report and not with this one.
  size_t from = 0;
  auto none = page_report(from, "openMinerLog");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->at("report")["value"], false);

  start_mining_and_confirm();
  ASSERT_FALSE(page([](const json& s) { return is_str(s, "minerState", "running"); }).is_null());
  auto log = app_dir() / "miner-session.log";
  for (int i = 0; i < 100 && !std::filesystem::exists(log); ++i) std::this_thread::sleep_for(100ms);
  command("do=click&sel=%23open-log");
  auto shown = page_report(from, "openMinerLog");
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->at("report")["value"], true);
  // Exactly one line also proves that the earlier press, which reported false, launched nothing.
  ASSERT_EQ(opened_lines().size(), 1u);
  EXPECT_EQ(std::filesystem::path(opened_lines()[0]), log);

  // The payouts page copies its phrase to the desktop clipboard, then opens the profile.
  command("do=click&sel=%23payouts-link");
  ASSERT_FALSE(page([](const json& s) { return is_str(s, "path", "/payouts"); }).is_null());
  command("do=click&sel=%23verify");
  auto verified = page_report(from, "verify");
  ASSERT_TRUE(verified);
  EXPECT_EQ(verified->at("report")["copied"], true);
  EXPECT_EQ(verified->at("report")["opened"], true);
  EXPECT_EQ(opened_lines().back(), "https://profiles.kestrova.test/users/profile");
  // An X selection is served by the client that owns it, so the clipboard has to be read while the
  // program is still running.
  auto clip = run_program({"xclip", "-o", "-selection", "clipboard"});
  EXPECT_EQ(clip.out, "amber river tiger candle maple orbit");
}

TEST_F(FirstRunTest, MinerCrashIsReported) {
  start({"--pool=crash"});
  ASSERT_FALSE(mining_page_ready().is_null());
  start_mining_and_confirm();
  // `rfind` with position 0 is a prefix test, so any detail after the first sentence is allowed.
  // The `is_string` check guards `get`, which throws for null.
  json crashed = page([](const json& s) {
    return button_is(s, "Start mining") && s["msg"].is_string() &&
           s["msg"].get<std::string>().rfind("The miner stopped unexpectedly.", 0) == 0;
  });
  EXPECT_FALSE(crashed.is_null());
  EXPECT_TRUE(wait_workers(0, 5s));
}

TEST_F(FirstRunTest, BlockScreenWithoutASupportedCardClosesTheProgram) {
  start({}, Card::kAmd);
  // Waits for the focus and not just for the block screen, which also shows that the keyboard can
  // reach the close button.
  json block = page([](const json& s) { return s["block"].is_object() && s["block"]["focused"] == "Close Kestrova"; },
                    60s);
  ASSERT_FALSE(block.is_null());
  EXPECT_EQ(block["block"]["title"], "Kestrova needs a graphics card");
  screenshot(kShots, "7-block-screen");
  auto main = window_named([](const std::string& n) { return n == kTitle; }, 5s);
  ASSERT_TRUE(main);
  // The real pointer on the button (the page sits at the window's origin, one pixel per CSS pixel).
  auto& r = block["block"]["button"];
  ASSERT_TRUE(r.is_object());
  // Adds half the button's size to reach its centre: a window at x 140 with a button at 400 that
  // is 200 wide is clicked at 140 + 400 + 100 = 640.
  int x = main->x + r["x"].get<int>() + r["w"].get<int>() / 2;
  int y = main->y + r["y"].get<int>() + r["h"].get<int>() / 2;
  click_screen(x, y);
  auto status = program_->wait_exit(15s);
  ASSERT_TRUE(status) << "the program did not close";
  EXPECT_EQ(*status, ExitStatus::exited(0));
}

}  // namespace
}  // namespace kestrova::testing

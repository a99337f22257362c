// End-to-end harness: the real kestrova executable in a real window, reaching
// its compiled-in dev origins through an HTTP CONNECT proxy on loopback
// (https_proxy) that tunnels to an in-process HTTPS server presenting the
// dev server certificate. Test pages are remote-controlled: each page polls
// "/cmd" for script text, runs it and posts the result to "/report".
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/json.h"
#include "tests/support/child_processes.h"

namespace httplib {
class SSLServer;
}

namespace kestrova::e2e {

using namespace std::chrono_literals;

// Tunnels CONNECT host:port to a loopback port per host; hosts without a
// route get 502; "hang" hosts get a tunnel that never answers.
class ConnectProxy {
 public:
  ConnectProxy();
  ~ConnectProxy();
  void route(const std::string& host, int port);
  void hang(const std::string& host);
  int port() const { return port_; }
  std::vector<std::string> hosts_seen();

 private:
  void accept_loop();
  void serve(int client);
  int listen_fd_ = -1;
  int port_ = 0;
  std::mutex mutex_;
  std::map<std::string, int> routes_;
  std::set<std::string> hanging_;
  std::vector<std::string> seen_;
  std::vector<int> open_fds_;  // client sockets, closed by the destructor
  std::vector<std::thread> tunnels_;
  std::thread thread_;
  bool stopping_ = false;
};

// The dev server stand-in: pages and endpoints for the primary and the backup
// host, told apart by the Host header.
class TestServer {
 public:
  TestServer();
  ~TestServer();
  int port() const { return port_; }

  // Status of GET /api/version for a host ("primary.kestrova.test", ...).
  void set_version_status(const std::string& host, int status);
  // Body of GET /api/version with status 200 (default "{}"); every request
  // after the first (the start-up probe) is answered after `later_delay`.
  void set_version_body(const std::string& body, std::chrono::milliseconds later_delay);
  // Any page requested with "?attach=1&n=N" comes as the attachment "report-N.txt".
  // Extra HTML placed in the body of a page path ("/mine", "/payouts", ...).
  void set_page_extra(const std::string& path, const std::string& html);
  // Paths requested, as "host path" ("host path?attach" for attachments).
  std::vector<std::string> requests();

  // Waits for a page to report that it loaded; returns its location.href.
  std::optional<std::string> wait_loaded(std::chrono::milliseconds timeout = 20s);
  // Waits for a report {"kind": kind, ...} posted by a page (e.g. a frame).
  std::optional<Json> wait_report(const std::string& kind, std::chrono::milliseconds timeout);
  // Runs `body` (the body of an async function) in the current page; returns
  // {"ok":bool,"value":...} or nothing on time-out.
  std::optional<Json> run(const std::string& body, std::chrono::milliseconds timeout = 20s);
  // Polls `expression` in the page until it is truthy.
  bool wait_true(const std::string& expression, std::chrono::milliseconds timeout = 10s);

 private:
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, int> version_status_;
  std::string version_body_ = "{}";
  std::chrono::milliseconds version_delay_{0};
  int version_requests_ = 0;
  std::map<std::string, std::string> extras_;
  std::vector<std::string> requests_;
  std::deque<std::pair<int, std::string>> commands_;
  std::map<int, Json> results_;
  std::deque<Json> other_reports_;
  std::deque<std::string> loaded_;
  std::string current_token_;
  int next_command_ = 0;
};

// One kestrova process with a private data home, the proxy, and a directory
// first on PATH that holds a stand-in "xdg-open" recording its argument.
// `command` runs another program in the same setting (the benchmark's bare
// shell); empty means the kestrova executable without arguments. With
// `user_home`, HOME and XDG_CONFIG_HOME (its ".config") point there too.
class ShellProcess {
 public:
  ShellProcess(const ConnectProxy& proxy, const std::filesystem::path& home,
               const std::filesystem::path& bin_dir, std::vector<std::string> command = {},
               const std::optional<std::filesystem::path>& user_home = std::nullopt);
  ~ShellProcess();
  pid_t pid() const { return child_ ? child_->pid() : -1; }
  // Exit status (or 128 + signal) once the process ended within `timeout`.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout);
  bool running();

 private:
  std::optional<Child> child_;
};

// A private directory tree for one test: data home and stand-in launcher.
class Sandbox {
 public:
  Sandbox();
  ~Sandbox();
  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path home() const { return root_ / "data"; }
  std::filesystem::path bin() const { return root_ / "bin"; }
  // Arguments the stand-in launcher received, one per call.
  std::vector<std::string> opened() const;

 private:
  std::filesystem::path root_;
};

// X helpers (the test runs on the same display as the shell).
std::vector<unsigned long> windows_of(pid_t pid);
std::string window_title(unsigned long window);
// Waits for a window of `pid` whose title satisfies `match`.
std::optional<unsigned long> wait_window(pid_t pid, const std::function<bool(const std::string&)>& match,
                                         std::chrono::milliseconds timeout = 10s);
// Asks the window to close as a window manager would (WM_DELETE_WINDOW).
void request_close(unsigned long window);
// Sends _NET_WM_PING as a window manager does to see whether a window still
// answers; true when the reply reaches the root window within `timeout`.
bool answers_ping(unsigned long window, std::chrono::milliseconds timeout);
using kestrova::testing::children_with_arg;
using kestrova::testing::run_program;

}  // namespace kestrova::e2e

namespace kestrova::e2e {
// Real X input through xdotool: focus the window and press a key, or click at
// a point given as fractions of the window's width and height.
bool press_key(unsigned long window, const std::string& key);
bool click_at(unsigned long window, double fx, double fy);
}  // namespace kestrova::e2e

namespace kestrova::e2e {
// WM_CLASS of a window: instance name and class name.
std::pair<std::string, std::string> window_class(unsigned long window);
// Width and height of the first image in _NET_WM_ICON, or nothing.
std::optional<std::pair<long, long>> window_icon_size(unsigned long window);
}  // namespace kestrova::e2e

namespace kestrova::e2e {
// A plain top-level window of the test's own, shown until dropped; it takes
// the focus away from the shell's window.
class OtherWindow {
 public:
  OtherWindow();
  ~OtherWindow();
  OtherWindow(const OtherWindow&) = delete;
  OtherWindow& operator=(const OtherWindow&) = delete;
  unsigned long id() const { return id_; }

 private:
  unsigned long id_ = 0;
};
// Gives a window the keyboard focus (through xdotool), so it is the active one.
bool focus_window(unsigned long window);
}  // namespace kestrova::e2e

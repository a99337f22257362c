// End-to-end harness: the real kestrova executable in a real window, reaching
// its compiled-in dev origins through an HTTP CONNECT proxy on loopback
// (https_proxy) that tunnels to an in-process HTTPS server presenting the
// dev server certificate. Test pages are remote-controlled: each page polls
// "/cmd" for script text, runs it and posts the result to "/report".
#pragma once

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
#include "tests/support/e2e_program.h"
#include "tests/support/temp_env.h"
#include "tests/support/tls_test_server.h"
#include "tests/support/x_windows.h"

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

// An HTTPS server on loopback presenting the dev server certificate, which
// the program trusts; start() it once its handlers are registered.
class DevCertServer : public testing::TlsTestServer {
 public:
  DevCertServer();
};

// The dev server stand-in: pages and endpoints for the primary and the backup
// host, told apart by the Host header.
class TestServer {
 public:
  TestServer();
  ~TestServer();
  int port() const { return server_.port(); }

  // Status of GET /api/version for a host ("primary.kestrova.test", ...).
  void set_version_status(const std::string& host, int status);
  // Body of GET /api/version with status 200 (default "{}"); every request
  // after the first (the start-up probe) is answered after `later_delay`.
  void set_version_body(const std::string& body, std::chrono::milliseconds later_delay);
  // The pool host that "/pool-config/v2" hands out (default
  // "pool.kestrova.test"); its first label steers the stand-in miner.
  void set_pool_host(const std::string& host);
  // Any page requested with "?attach=1&n=N" comes as the attachment "report-N.txt".
  // Extra HTML placed in the body of a page path ("/mine", "/payouts", ...).
  void set_page_extra(const std::string& path, const std::string& html);
  // While held, page requests ("/mine", "/payouts", ...) are recorded at once
  // but answered only when released (or after 30 s).
  void hold_pages(bool held);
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
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, int> version_status_;
  std::string version_body_ = "{}";
  std::string pool_host_ = "pool.kestrova.test";
  std::chrono::milliseconds version_delay_{0};
  int version_requests_ = 0;
  bool pages_held_ = false;
  std::map<std::string, std::string> extras_;
  std::vector<std::string> requests_;
  std::deque<std::pair<int, std::string>> commands_;
  std::map<int, Json> results_;
  std::deque<Json> other_reports_;
  std::deque<std::string> loaded_;
  std::string current_token_;
  int next_command_ = 0;
  DevCertServer server_;  // last: stopped before the state its handlers use goes
};

// A private directory tree for one test: data home and a directory for the
// front of PATH holding a stand-in "xdg-open" that records its argument.
class Sandbox {
 public:
  Sandbox();
  const std::filesystem::path& root() const { return root_.path(); }
  std::filesystem::path home() const { return root() / "data"; }
  std::filesystem::path bin() const { return root() / "bin"; }
  // Arguments the stand-in launcher received, one per call.
  std::vector<std::string> opened() const;

 private:
  testing::TempDirectory root_;
};

// One kestrova process in a sandbox, started as every end-to-end test starts
// it: its data home, the proxy, and the sandbox's bin directory first on
// PATH. `command` runs another program in the same setting (the benchmark's
// bare shell); empty means the end-to-end build of the kestrova executable,
// without arguments, with one supported graphics card in its card folder.
// With `user_home`, HOME and XDG_CONFIG_HOME (its ".config") point there too.
// With `stderr_log`, standard error goes to that file.
class ShellProcess : public testing::E2eProgram {
 public:
  ShellProcess(const ConnectProxy& proxy, const Sandbox& sandbox, std::vector<std::string> command = {},
               const std::optional<std::filesystem::path>& user_home = std::nullopt,
               const std::optional<std::filesystem::path>& stderr_log = std::nullopt);
};

using testing::answers_ping, testing::children_with_arg, testing::click_at, testing::focus_window,
    testing::OtherWindow, testing::press_key, testing::request_close, testing::run_program,
    testing::wait_window, testing::window_class, testing::window_icon_size, testing::XWindow;

}  // namespace kestrova::e2e

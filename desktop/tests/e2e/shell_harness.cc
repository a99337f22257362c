#include "tests/e2e/shell_harness.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace kestrova::e2e {
namespace {

std::string page_html(const std::string& extra) {
  return R"HTML(<!doctype html><html><head><meta charset="utf-8"><title>Test page</title>
<script>
window.__calls = [];
for (const name of ["onMinerCrash", "onMinerStopFailed", "onMinerSchedule", "onUpdateStatus", "__kestrovaResolve"]) {
  let fn = window[name];
  Object.defineProperty(window, name, {
    configurable: true,
    get() { return (...args) => { window.__calls.push([name, args]); return fn ? fn(...args) : undefined; }; },
    set(v) { fn = v; },
  });
}
window.__hex = () => Array.from(crypto.getRandomValues(new Uint8Array(16)), b => b.toString(16).padStart(2, "0")).join("");
window.__nextId = 1000;
window.__replies = (nonce, id) => window.__calls.filter(c => c[0] === "__kestrovaResolve" && c[1][0] === nonce && c[1][1] === id).map(c => c[1]);
window.__raw = async (text, nonce, id, wait = 1500) => {
  window.ipc.postMessage(text);
  const end = Date.now() + wait;
  while (Date.now() < end) {
    const got = window.__replies(nonce, id);
    if (got.length) return got;
    await new Promise(r => setTimeout(r, 25));
  }
  return window.__replies(nonce, id);
};
window.__call = (method, args = [], wait = 3000) => {
  const nonce = window.__hex(); const id = window.__nextId++;
  return window.__raw(JSON.stringify({ id, nonce, method, args }), nonce, id, wait);
};
(async () => {
  const post = (obj) => fetch("/report", { method: "POST", body: JSON.stringify(obj) });
  const token = window.__hex();
  await post({ kind: "loaded", href: location.href, token });
  const AsyncFunction = (async function () {}).constructor;
  for (;;) {
    let response;
    try { response = await fetch("/cmd?t=" + token); } catch (e) { await new Promise(r => setTimeout(r, 200)); continue; }
    const id = response.headers.get("X-Id");
    const body = await response.text();
    if (!id) continue;
    let out;
    try { out = { ok: true, value: await new AsyncFunction(body)() }; }
    catch (e) { out = { ok: false, value: String((e && e.message) || e) }; }
    if (out.value === undefined) out.value = null;
    await post({ kind: "result", id: Number(id), ok: out.ok, value: out.value });
  }
})();
</script></head><body>
<header><span id="header-worker"></span></header>
<div id="app-notice" hidden></div><div id="miner-slot"></div>
<a id="payouts-link" href="/payouts">Payouts</a>
)HTML" + extra + "</body></html>";
}

void write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

// Relayed pieces leave at once, as through a real proxy; left to Nagle, a
// small piece would wait out the peer's delayed acknowledgement (40 ms).
void set_nodelay(int fd) {
  int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

void pump(int a, int b) {
  set_nodelay(a);
  set_nodelay(b);
  pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
  char buffer[16384];
  for (;;) {
    if (::poll(fds, 2, -1) < 0) return;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
        ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
        if (n <= 0) return;
        write_all(fds[1 - i].fd, buffer, static_cast<std::size_t>(n));
      }
    }
  }
}

}  // namespace

// ---- ConnectProxy ----------------------------------------------------------

ConnectProxy::ConnectProxy() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(listen_fd_, 64);
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { accept_loop(); });
}

ConnectProxy::~ConnectProxy() {
  {
    std::lock_guard guard(mutex_);
    stopping_ = true;
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  ::shutdown(listen_fd_, SHUT_RDWR);
  thread_.join();
  // Every tunnel ends once its client socket is shut down.
  for (std::thread& tunnel : tunnels_) tunnel.join();
  for (int fd : open_fds_) ::close(fd);
  ::close(listen_fd_);
}

void ConnectProxy::route(const std::string& host, int port) {
  std::lock_guard guard(mutex_);
  routes_[host] = port;
}

void ConnectProxy::hang(const std::string& host) {
  std::lock_guard guard(mutex_);
  hanging_.insert(host);
}

std::vector<std::string> ConnectProxy::hosts_seen() {
  std::lock_guard guard(mutex_);
  return seen_;
}

void ConnectProxy::accept_loop() {
  for (;;) {
    int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    std::lock_guard guard(mutex_);
    if (stopping_) {
      ::close(client);
      return;
    }
    open_fds_.push_back(client);
    tunnels_.emplace_back([this, client] { serve(client); });
  }
}

void ConnectProxy::serve(int client) {
  std::string head;
  char c;
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 8192) {
    if (::recv(client, &c, 1, 0) != 1) return;
    head += c;
  }
  std::istringstream line(head);
  std::string method, target;
  line >> method >> target;
  std::string host = target.substr(0, target.rfind(':'));
  int port = -1;
  bool hang = false;
  {
    std::lock_guard guard(mutex_);
    seen_.push_back(host);
    if (routes_.count(host)) port = routes_[host];
    hang = hanging_.count(host) > 0;
  }
  if (method != "CONNECT" || (port < 0 && !hang)) {
    const char* refused = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n";
    write_all(client, refused, std::strlen(refused));
    ::shutdown(client, SHUT_RDWR);
    return;
  }
  const char* ok = "HTTP/1.1 200 Connection established\r\n\r\n";
  write_all(client, ok, std::strlen(ok));
  if (hang) {
    char sink[4096];
    while (::recv(client, sink, sizeof sink, 0) > 0) {
    }
    return;
  }
  int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(upstream, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) pump(client, upstream);
  ::close(upstream);
  ::shutdown(client, SHUT_RDWR);
}

// ---- TestServer ------------------------------------------------------------

DevCertServer::DevCertServer()
    : TlsTestServer(KESTROVA_DEV_PKI_DIR "/server.pem", KESTROVA_DEV_PKI_DIR "/server.key") {}

TestServer::TestServer() {
  auto host_of = [](const httplib::Request& req) {
    std::string host = req.get_header_value("Host");
    return host.substr(0, host.find(':'));
  };
  server_.raw().Get(".*", [this, host_of](const httplib::Request& req, httplib::Response& res) {
    std::string host = host_of(req);
    if (req.path != "/cmd") {
      std::lock_guard guard(mutex_);
      requests_.push_back(host + " " + req.path + (req.has_param("attach") ? "?attach" : ""));
    }
    if (req.has_param("attach")) {
      res.set_header("Content-Disposition",
                     "attachment; filename=\"report-" + req.get_param_value("n") + ".txt\"");
      res.set_content("attached", "text/plain");
      return;
    }
    if (req.path == "/api/version") {
      std::unique_lock lock(mutex_);
      res.status = version_status_.count(host) ? version_status_[host] : 200;
      res.set_content(version_body_, "application/json");
      if (++version_requests_ > 1 && version_delay_.count() > 0) {
        auto delay = version_delay_;
        lock.unlock();
        std::this_thread::sleep_for(delay);
      }
      return;
    }
    if (req.path == "/pool-config/v2") {
      std::unique_lock lock(mutex_);
      res.set_content(R"({"wallet":"KestrovaTestWallet01","pool":")" + pool_host_ +
                          R"(:4444","algorithm":"pearl","tls":true})",
                      "application/json");
      return;
    }
    if (req.path == "/cmd") {
      std::unique_lock lock(mutex_);
      // Only the page that loaded last takes commands; a poll left over from
      // a page that is going away must not swallow one.
      auto mine = [&] { return req.get_param_value("t") == current_token_; };
      changed_.wait_for(lock, 1s, [&] { return !commands_.empty() || !mine(); });
      if (commands_.empty() || !mine()) {
        res.status = 204;
        return;
      }
      auto [id, body] = commands_.front();
      commands_.pop_front();
      res.set_header("X-Id", std::to_string(id));
      res.set_content(body, "text/plain");
      return;
    }
    std::string extra;
    {
      std::unique_lock lock(mutex_);
      changed_.wait_for(lock, 30s, [this] { return !pages_held_; });
      // "?frame=1" serves the registered frame document as it is.
      if (req.has_param("frame")) {
        res.set_content(extras_["frame"], "text/html; charset=utf-8");
        return;
      }
      if (extras_.count(req.path)) extra = extras_[req.path];
    }
    res.set_header("Cache-Control", "no-store");
    res.set_content(page_html(extra), "text/html; charset=utf-8");
  });
  server_.raw().Post("/report", [this](const httplib::Request& req, httplib::Response& res) {
    auto report = parse_json_last_wins(req.body);
    std::lock_guard guard(mutex_);
    if (report && report->is_object()) {
      if ((*report)["kind"] == "loaded") {
        loaded_.push_back((*report)["href"].get<std::string>());
        current_token_ = (*report)["token"].get<std::string>();
      }
      if ((*report)["kind"] == "result") {
        results_[(*report)["id"].get<int>()] = *report;
      } else if ((*report)["kind"] != "loaded") {
        other_reports_.push_back(*report);
      }
    }
    changed_.notify_all();
    res.status = 204;
  });
  server_.start();
}

TestServer::~TestServer() {
  {
    std::lock_guard guard(mutex_);
    changed_.notify_all();
  }
}

void TestServer::set_pool_host(const std::string& host) {
  std::lock_guard lock(mutex_);
  pool_host_ = host;
}

void TestServer::set_version_status(const std::string& host, int status) {
  std::lock_guard guard(mutex_);
  version_status_[host] = status;
}

void TestServer::set_version_body(const std::string& body, std::chrono::milliseconds later_delay) {
  std::lock_guard guard(mutex_);
  version_body_ = body;
  version_delay_ = later_delay;
}

void TestServer::hold_pages(bool held) {
  std::lock_guard guard(mutex_);
  pages_held_ = held;
  changed_.notify_all();
}

void TestServer::set_page_extra(const std::string& path, const std::string& html) {
  std::lock_guard guard(mutex_);
  extras_[path] = html;
}

std::vector<std::string> TestServer::requests() {
  std::lock_guard guard(mutex_);
  return requests_;
}

std::optional<std::string> TestServer::wait_loaded(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  if (!changed_.wait_for(lock, timeout, [this] { return !loaded_.empty(); })) return std::nullopt;
  std::string href = loaded_.front();
  loaded_.pop_front();
  return href;
}

std::optional<Json> TestServer::wait_report(const std::string& kind,
                                          std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  std::optional<Json> found;
  changed_.wait_for(lock, timeout, [&] {
    for (auto it = other_reports_.begin(); it != other_reports_.end(); ++it) {
      if ((*it)["kind"] == kind) {
        found = *it;
        other_reports_.erase(it);
        return true;
      }
    }
    return false;
  });
  return found;
}

std::optional<Json> TestServer::run(const std::string& body, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  int id = ++next_command_;
  commands_.emplace_back(id, body);
  changed_.notify_all();
  if (!changed_.wait_for(lock, timeout, [&] { return results_.count(id) > 0; })) return std::nullopt;
  Json result = results_[id];
  results_.erase(id);
  return result;
}

bool TestServer::wait_true(const std::string& expression, std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    auto result = run("return !!(" + expression + ");", 5s);
    if (result && (*result)["ok"] == true && (*result)["value"] == true) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

// ---- Sandbox and ShellProcess ---------------------------------------------

Sandbox::Sandbox() {
  std::filesystem::create_directories(home());
  std::filesystem::create_directories(bin());
  std::ofstream opener(bin() / "xdg-open");
  opener << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$(dirname \"$0\")/opened.txt\"\n";
  opener.close();
  std::filesystem::permissions(bin() / "xdg-open", std::filesystem::perms::owner_all);
}

std::vector<std::string> Sandbox::opened() const {
  std::vector<std::string> lines;
  std::ifstream in(bin() / "opened.txt");
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

namespace {

testing::E2eStart shell_start(const ConnectProxy& proxy, const Sandbox& sandbox, std::vector<std::string> command,
                              const std::optional<std::filesystem::path>& user_home,
                              const std::optional<std::filesystem::path>& stderr_log) {
  const char* path = std::getenv("PATH");
  testing::E2eStart start;
  start.proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
  start.data_home = sandbox.home();
  // Another program (the benchmark's bare shell) reads no card.
  if (!command.empty()) start.card = std::nullopt;
  start.command = std::move(command);
  start.env["PATH"] = sandbox.bin().string() + ":" + (path ? path : "/usr/bin:/bin");
  if (user_home) {
    start.env["HOME"] = user_home->string();
    start.env["XDG_CONFIG_HOME"] = (*user_home / ".config").string();
  }
  start.stderr_log = stderr_log;
  return start;
}

}  // namespace

ShellProcess::ShellProcess(const ConnectProxy& proxy, const Sandbox& sandbox, std::vector<std::string> command,
                           const std::optional<std::filesystem::path>& user_home,
                           const std::optional<std::filesystem::path>& stderr_log)
    : E2eProgram(shell_start(proxy, sandbox, std::move(command), user_home, stderr_log)) {}

}  // namespace kestrova::e2e

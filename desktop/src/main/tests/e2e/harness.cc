#include "main/tests/e2e/harness.h"

// cpp-httplib before Xlib: Xlib's macros (Success, None) would break it.
#include <httplib.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

extern char** environ;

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

void pump(int a, int b) {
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

TestServer::TestServer() {
  const std::string pki = KESTROVA_DEV_PKI_DIR;
  server_ = std::make_unique<httplib::SSLServer>((pki + "/server.pem").c_str(),
                                                 (pki + "/server.key").c_str());
  auto host_of = [](const httplib::Request& req) {
    std::string host = req.get_header_value("Host");
    return host.substr(0, host.find(':'));
  };
  server_->Get(".*", [this, host_of](const httplib::Request& req, httplib::Response& res) {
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
      res.set_content(R"({"wallet":"KestrovaTestWallet01","pool":"pool.kestrova.test:4444","algorithm":"pearl","tls":true})",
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
      std::lock_guard guard(mutex_);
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
  server_->Post("/report", [this](const httplib::Request& req, httplib::Response& res) {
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
  port_ = server_->bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(5ms);
}

TestServer::~TestServer() {
  {
    std::lock_guard guard(mutex_);
    changed_.notify_all();
  }
  server_->stop();
  thread_.join();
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
  std::string pattern = (std::filesystem::temp_directory_path() / "kestrova-e2e-XXXXXX").string();
  root_ = ::mkdtemp(pattern.data());
  std::filesystem::create_directories(home());
  std::filesystem::create_directories(bin());
  std::ofstream opener(bin() / "xdg-open");
  opener << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"$(dirname \"$0\")/opened.txt\"\n";
  opener.close();
  std::filesystem::permissions(bin() / "xdg-open", std::filesystem::perms::owner_all);
}

Sandbox::~Sandbox() {
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

std::vector<std::string> Sandbox::opened() const {
  std::vector<std::string> lines;
  std::ifstream in(bin() / "opened.txt");
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

ShellProcess::ShellProcess(const ConnectProxy& proxy, const std::filesystem::path& home,
                           const std::filesystem::path& bin_dir, std::vector<std::string> command,
                           const std::optional<std::filesystem::path>& user_home) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string entry = *e;
    for (const char* drop : {"XDG_DATA_HOME=", "https_proxy=", "HTTPS_PROXY=", "PATH=", "no_proxy=",
                             "NO_PROXY=", "APPIMAGE="}) {
      if (entry.starts_with(drop)) entry.clear();
    }
    if (user_home && (entry.starts_with("HOME=") || entry.starts_with("XDG_CONFIG_HOME="))) {
      entry.clear();
    }
    if (!entry.empty()) env.push_back(entry);
  }
  if (user_home) {
    env.push_back("HOME=" + user_home->string());
    env.push_back("XDG_CONFIG_HOME=" + (*user_home / ".config").string());
  }
  std::string proxy_url = "http://127.0.0.1:" + std::to_string(proxy.port());
  const char* path = std::getenv("PATH");
  env.push_back("XDG_DATA_HOME=" + home.string());
  env.push_back("https_proxy=" + proxy_url);
  env.push_back("HTTPS_PROXY=" + proxy_url);
  env.push_back("PATH=" + bin_dir.string() + ":" + (path ? path : "/usr/bin:/bin"));
  if (command.empty()) command.push_back(KESTROVA_EXE);
  SpawnOptions options;
  options.args = std::move(command);
  options.environment = std::move(env);
  options.in = options.out = options.err = StdioAction::inherit();
  if (Result<Child> child = spawn(options); child.ok()) child_.emplace(std::move(*child));
}

ShellProcess::~ShellProcess() {
  if (child_ && !child_->exit_status()) {
    std::vector<pid_t> workers = children_with_arg(child_->pid(), "--miner-worker");
    (void)child_->kill(SIGKILL);
    (void)child_->reap();
    // Their parent link is closed now, which ends them; make sure of it.
    for (pid_t worker : workers) ::kill(-worker, SIGKILL);
  }
}

std::optional<int> ShellProcess::wait_exit(std::chrono::milliseconds timeout) {
  if (!child_ || !child_->wait_until(std::chrono::steady_clock::now() + timeout)) return std::nullopt;
  Result<ExitStatus> status = child_->reap();
  if (!status.ok()) return std::nullopt;
  return status->kind == ExitStatus::Kind::kExited ? status->value : 128 + status->value;
}

bool ShellProcess::running() { return !wait_exit(0ms).has_value(); }

// ---- X and process helpers ------------------------------------------------

namespace {

// Windows of other processes on the display come and go while we walk the
// tree; a request about a window that just vanished must not end the test
// (Xlib's default handler calls exit()).
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

Display* display() {
  static Display* d = [] {
    XSetErrorHandler(ignore_x_error);
    return XOpenDisplay(nullptr);
  }();
  return d;
}

void collect(Display* d, Window w, Atom pid_atom, pid_t pid, std::vector<unsigned long>& out) {
  Atom type;
  int format;
  unsigned long items, after;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(d, w, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                         &data) == Success && data) {
    if (items == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid) {
      XWindowAttributes attrs;
      if (XGetWindowAttributes(d, w, &attrs) && attrs.map_state == IsViewable) out.push_back(w);
    }
    XFree(data);
  }
  Window root, parent, *children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(d, w, &root, &parent, &children, &count)) {
    for (unsigned int i = 0; i < count; ++i) collect(d, children[i], pid_atom, pid, out);
    if (children) XFree(children);
  }
}

}  // namespace

std::vector<unsigned long> windows_of(pid_t pid) {
  std::vector<unsigned long> out;
  Display* d = display();
  if (!d) return out;
  XSync(d, False);
  collect(d, DefaultRootWindow(d), XInternAtom(d, "_NET_WM_PID", False), pid, out);
  return out;
}

std::string window_title(unsigned long window) {
  Display* d = display();
  Atom type;
  int format;
  unsigned long items, after;
  unsigned char* data = nullptr;
  std::string title;
  if (XGetWindowProperty(d, window, XInternAtom(d, "_NET_WM_NAME", False), 0, 1024, False,
                         XInternAtom(d, "UTF8_STRING", False), &type, &format, &items, &after,
                         &data) == Success && data) {
    title.assign(reinterpret_cast<char*>(data), items);
    XFree(data);
  }
  return title;
}

std::optional<unsigned long> wait_window(pid_t pid, const std::function<bool(const std::string&)>& match,
                                         std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    for (unsigned long w : windows_of(pid)) {
      if (match(window_title(w))) return w;
    }
    std::this_thread::sleep_for(100ms);
  }
  return std::nullopt;
}

void request_close(unsigned long window) {
  Display* d = display();
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, window, False, NoEventMask, &event);
  XFlush(d);
}

}  // namespace kestrova::e2e

namespace kestrova::e2e {

bool answers_ping(unsigned long window, std::chrono::milliseconds timeout) {
  // A connection of its own: it listens on the root window for the reply.
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  Window root = DefaultRootWindow(d);
  XSelectInput(d, root, SubstructureNotifyMask);
  Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False);
  Atom ping = XInternAtom(d, "_NET_WM_PING", False);
  const long stamp = 0x4b455354;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = protocols;
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(ping);
  event.xclient.data.l[1] = stamp;
  event.xclient.data.l[2] = static_cast<long>(window);
  XSendEvent(d, window, False, NoEventMask, &event);
  XFlush(d);
  bool answered = false;
  auto end = std::chrono::steady_clock::now() + timeout;
  while (!answered && std::chrono::steady_clock::now() < end) {
    while (!answered && XPending(d)) {
      XEvent reply;
      XNextEvent(d, &reply);
      answered = reply.type == ClientMessage && reply.xclient.message_type == protocols &&
                 static_cast<Atom>(reply.xclient.data.l[0]) == ping && reply.xclient.data.l[1] == stamp &&
                 static_cast<unsigned long>(reply.xclient.data.l[2]) == window;
    }
    pollfd pfd{ConnectionNumber(d), POLLIN, 0};
    if (!answered) ::poll(&pfd, 1, 50);
  }
  XCloseDisplay(d);
  return answered;
}

bool press_key(unsigned long window, const std::string& key) {
  if (!focus_window(window)) return false;
  return run_program({"xdotool", "key", "--clearmodifiers", key}).status == 0;
}

bool click_at(unsigned long window, double fx, double fy) {
  Display* d = display();
  XWindowAttributes attrs;
  if (!XGetWindowAttributes(d, window, &attrs)) return false;
  int x = static_cast<int>(attrs.width * fx);
  int y = static_cast<int>(attrs.height * fy);
  std::string id = std::to_string(window);
  run_program({"xdotool", "windowraise", id});
  return run_program({"xdotool", "mousemove", "--window", id, std::to_string(x), std::to_string(y),
                   "click", "1"}).status == 0;
}

}  // namespace kestrova::e2e

namespace kestrova::e2e {

std::pair<std::string, std::string> window_class(unsigned long window) {
  XClassHint hint{};
  std::pair<std::string, std::string> out;
  if (XGetClassHint(display(), window, &hint)) {
    if (hint.res_name) out.first = hint.res_name;
    if (hint.res_class) out.second = hint.res_class;
    XFree(hint.res_name);
    XFree(hint.res_class);
  }
  return out;
}

std::optional<std::pair<long, long>> window_icon_size(unsigned long window) {
  Display* d = display();
  Atom type;
  int format;
  unsigned long items, after;
  unsigned char* data = nullptr;
  std::optional<std::pair<long, long>> size;
  if (XGetWindowProperty(d, window, XInternAtom(d, "_NET_WM_ICON", False), 0, 2, False, XA_CARDINAL,
                         &type, &format, &items, &after, &data) == Success && data) {
    if (items == 2) {
      auto* values = reinterpret_cast<unsigned long*>(data);
      size = std::make_pair(static_cast<long>(values[0]), static_cast<long>(values[1]));
    }
    XFree(data);
  }
  return size;
}

}  // namespace kestrova::e2e

namespace kestrova::e2e {

OtherWindow::OtherWindow() {
  Display* d = display();
  if (!d) return;
  id_ = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 300, 200, 0, 0, 0);
  XStoreName(d, id_, "other window");
  XMapRaised(d, id_);
  XSync(d, False);
}

OtherWindow::~OtherWindow() {
  if (!id_) return;
  XDestroyWindow(display(), id_);
  XSync(display(), False);
}

bool focus_window(unsigned long window) {
  std::string id = std::to_string(window);
  // Other tests may have windows on the same display; put ours on top first.
  run_program({"xdotool", "windowraise", id});
  return run_program({"xdotool", "windowfocus", "--sync", id}).status == 0;
}

}  // namespace kestrova::e2e

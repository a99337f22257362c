// Start-up and idle cost of Kestrova beside a bare WebKitGTK shell loading the
// same HTTPS mining page. Both run alternately in the same setting (private
// data home, loopback HTTPS server with the dev certificate behind the CONNECT
// proxy, a window manager, a session and a system bus with the services a
// desktop offers); the first run of each is discarded. The page carries the
// markup the page script builds its controls into and a signed-in worker, so
// Kestrova's runs include the controls and the page script's once-a-second
// worker check. Prints per-run figures, the medians and the ratios
// Kestrova / bare of:
//   - exec to the page's load event (its beacon reaching the server), and
//     the CPU time each process spent until then; for Kestrova also exec to
//     the controls (the page object's first miner state),
//   - UI-process RSS one second after load, and the RSS of the whole process
//     tree (web and network processes included),
//   - CPU while idle over the following window, split into the UI process,
//     its short-lived children (reaped ones, e.g. the idle monitor's gdbus
//     calls), the web process and the network process.
//
// Not a test. Run under a display and a session bus, e.g.
//   xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session --
//     build/bench/shell_startup_bench [--runs N] [--idle SECONDS] [--kestrova EXE]...
// (--kestrova runs another build of the program, e.g. a copy made before a
// change, or the program as shipped: an AppImage, or the AppRun of the AppDir
// it was packed from; given more than once, all of them take turns with the
// bare shell, so that a before/after comparison sees the same machine state).
// --drop-caches 1 (as root) empties the page cache before every start, so
// each start is a cold one that reads the program, its libraries and, for an
// AppImage, the image from the disk. The session
// bus gets stand-ins for the idle-time and session-manager services of a
// desktop, and a private system bus one for the power service, unless
// --bare-desktop 1 leaves both buses empty (every idle poll then runs all its
// queries). A window manager (openbox) is started when one is installed.
#include <gio/gio.h>
#include <httplib.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include "tests/e2e/shell_harness.h"
#include "platform/build_config.h"
#include "platform/fd_io.h"
#include "platform/unique_dir.h"
#include "release_signer.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using kestrova::e2e::ConnectProxy;
using kestrova::e2e::Sandbox;
using kestrova::e2e::ShellProcess;

const std::string kHost = "primary.kestrova.test";
// A mining page as the server sends it to a signed-in user: the header with
// the worker name, the slot the controls go into, the update notice, the
// payouts link and the page object. Its load event posts a beacon; the page
// object's first miner state (given once the controls exist) posts another.
const std::string kPage = R"HTML(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Mine - Kestrova</title>
<link rel="stylesheet" href="/static/site.css">
<script>
  window.kestrova = {
    setMinerState: function (state) {
      var node = document.getElementById("miner-state");
      if (node) { node.textContent = state; node.setAttribute("data-state", state); }
      if (!window.benchControls) {
        window.benchControls = true;
        fetch("/controls", { method: "POST" });
      }
    },
    setVersion: function (version) {
      document.getElementById("app-version").textContent = "Kestrova " + version;
    },
  };
  addEventListener("load", () => fetch("/loaded", { method: "POST" }));
</script></head>
<body>
<header><span class="brand">Kestrova</span>
  <nav><a href="/mine">Mine</a><a id="payouts-link" href="/payouts">Payouts</a></nav>
  <span id="header-worker">BenchWorker</span></header>
<main>
  <section class="card"><h1>Mine Pearl, earn Robux</h1>
    <p class="muted">Miner: <span id="miner-state">stopped</span> &middot; <span id="app-version"></span></p>
    <div id="miner-slot" hidden></div></section>
  <section class="card" id="app-notice" hidden></section>
  <section class="card muted"><p>Payouts arrive in Robux after the pool pays out.
    See the <a href="/payouts">Payouts</a> tab.</p></section>
</main></body></html>
)HTML";
const std::string kStyle = R"CSS(:root{--bg:#141819;--ink:#edf3f2;--muted:#9fb0ad;--surface:#1d2324;--line:#2f3a3b;--t-sm:14px}
body{margin:0;background:var(--bg);color:var(--ink);font:15px/1.5 sans-serif}
header{display:flex;gap:16px;align-items:center;padding:12px 24px;border-bottom:1px solid var(--line)}
nav a{margin-right:12px;color:var(--ink)}.brand{font-weight:700}
main{max-width:48rem;margin:24px auto;display:grid;gap:16px}
.card{background:var(--surface);border:1px solid var(--line);border-radius:10px;padding:16px 20px}
.muted{color:var(--muted)}.btn{border:0;border-radius:8px;padding:10px 18px;font:inherit}
.btn-primary{background:#2fbf71;color:#0b1f14}.btn-stop{background:#e5484d;color:#fff}
)CSS";

// The page, its style sheet, the probe's endpoint (a signed manifest of the
// running version: no update) and the two beacons. Anything else is 404 and
// counted, so a request the page or the program makes is never left out
// unseen.
class BenchServer {
 public:
  BenchServer(std::chrono::milliseconds latency, std::string manifest) {
    server_.raw().Get("/api/version", [latency, manifest](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(latency);
      res.set_content(manifest, "application/json");
    });
    server_.raw().Get("/mine", [latency](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(latency);
      res.set_content(kPage, "text/html; charset=utf-8");
    });
    server_.raw().Get("/static/site.css", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kStyle, "text/css");
    });
    server_.raw().Post("/loaded", [this](const httplib::Request&, httplib::Response& res) {
      mark(loaded_at_);
      res.status = 204;
    });
    server_.raw().Post("/controls", [this](const httplib::Request&, httplib::Response& res) {
      mark(controls_at_);
      res.status = 204;
    });
    server_.raw().set_error_handler([this](const httplib::Request& req, httplib::Response&) {
      std::lock_guard guard(mutex_);
      ++unanswered_[req.method + " " + req.path];
    });
    server_.start();
  }
  int port() const { return server_.port(); }
  void reset() {
    std::lock_guard guard(mutex_);
    loaded_at_.reset();
    controls_at_.reset();
  }
  std::optional<Clock::time_point> wait_loaded(std::chrono::seconds timeout) {
    return wait(loaded_at_, timeout);
  }
  std::optional<Clock::time_point> wait_controls(std::chrono::seconds timeout) {
    return wait(controls_at_, timeout);
  }
  std::map<std::string, int> unanswered() {
    std::lock_guard guard(mutex_);
    return unanswered_;
  }

 private:
  void mark(std::optional<Clock::time_point>& at) {
    std::lock_guard guard(mutex_);
    at = Clock::now();
    changed_.notify_all();
  }
  std::optional<Clock::time_point> wait(const std::optional<Clock::time_point>& at,
                                        std::chrono::seconds timeout) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return at.has_value(); });
    return at;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Clock::time_point> loaded_at_, controls_at_;
  std::map<std::string, int> unanswered_;
  kestrova::e2e::DevCertServer server_;  // last: stopped before the state its handlers use goes
};

// The manifest a server hands out when the running version is the latest.
std::string current_manifest() {
  std::ifstream key_file(std::string(KESTROVA_DEV_PKI_DIR) + "/release.key");
  std::string key((std::istreambuf_iterator<char>(key_file)), {});
  const std::string version(kestrova::build::kVersion);
  kestrova::Json release = {
      {"version", version},
      {"min_supported", version},
      {"notes", ""},
      {"artifacts",
       {{"linux-x86_64",
         {{"url", "https://" + kHost + "/static/releases/Kestrova-x86_64.AppImage"},
          {"sha256", std::string(64, 'a')},
          {"size", 1}}}}}};
  auto manifest = kestrova::signer::sign_release(key, release.dump());
  return manifest.ok() ? *manifest : "{}";
}

// What a desktop session offers on its buses, as far as the program asks:
// GNOME's idle time and session manager on the session bus, the power
// service of a plugged-in PC on the system bus. Served from a thread of
// our own, on connections of our own.
class DesktopServices {
 public:
  DesktopServices(const std::string& session_address, const std::string& system_address) {
    std::promise<bool> ready;
    auto started = ready.get_future();
    thread_ = std::thread([&, session_address, system_address] {
      g_main_context_push_thread_default(context_);
      bool ok = serve(session_address, "org.gnome.Mutter.IdleMonitor",
                      "/org/gnome/Mutter/IdleMonitor/Core",
                      "<node><interface name='org.gnome.Mutter.IdleMonitor'>"
                      "<method name='GetIdletime'><arg type='t' direction='out'/></method>"
                      "</interface></node>") &&
                serve(session_address, "org.gnome.SessionManager", "/org/gnome/SessionManager",
                      "<node><interface name='org.gnome.SessionManager'>"
                      "<method name='IsInhibited'><arg type='u' direction='in'/>"
                      "<arg type='b' direction='out'/></method>"
                      "<property name='InhibitedActions' type='u' access='read'/>"
                      "</interface></node>") &&
                serve(system_address, "org.freedesktop.UPower", "/org/freedesktop/UPower",
                      "<node><interface name='org.freedesktop.UPower'>"
                      "<property name='OnBattery' type='b' access='read'/>"
                      "</interface></node>");
      ready.set_value(ok);
      if (ok) g_main_loop_run(loop_);
      for (GDBusConnection* c : connections_) {
        g_dbus_connection_close_sync(c, nullptr, nullptr);
        g_object_unref(c);
      }
      g_main_context_pop_thread_default(context_);
    });
    ok_ = started.get();
  }
  ~DesktopServices() {
    g_main_loop_quit(loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }
  bool ok() const { return ok_; }

 private:
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant*, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<DesktopServices*>(data);
    if (g_strcmp0(method, "GetIdletime") == 0) {
      // Nobody touches this display: idle since the benchmark began.
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - self->since_);
      g_dbus_method_invocation_return_value(invocation,
                                            g_variant_new("(t)", static_cast<guint64>(ms.count())));
    } else {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
    }
  }
  static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                          const gchar* property, GError**, gpointer) {
    if (g_strcmp0(property, "OnBattery") == 0) return g_variant_new_boolean(FALSE);
    return g_variant_new_uint32(0);
  }

  bool serve(const std::string& address, const char* name, const char* path, const char* xml) {
    GDBusConnection* connection = nullptr;
    for (GDBusConnection* c : connections_) {
      if (g_object_get_data(G_OBJECT(c), "address") == &address) connection = c;
    }
    if (!connection) {
      connection = g_dbus_connection_new_for_address_sync(
          address.c_str(),
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr);
      if (!connection) return false;
      g_dbus_connection_set_exit_on_close(connection, FALSE);
      g_object_set_data(G_OBJECT(connection), "address", const_cast<std::string*>(&address));
      connections_.push_back(connection);
    }
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
    if (!node) return false;
    static const GDBusInterfaceVTable vtable = {&DesktopServices::on_call, &DesktopServices::on_get,
                                                nullptr, {}};
    guint id = g_dbus_connection_register_object(connection, path, node->interfaces[0], &vtable,
                                                 this, nullptr, nullptr);
    g_dbus_node_info_unref(node);
    if (id == 0) return false;
    GVariant* reply = g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", name, 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (!reply) return false;
    guint32 result = 0;
    g_variant_get(reply, "(u)", &result);
    g_variant_unref(reply);
    return result == 1;  // primary owner
  }

  const Clock::time_point since_ = Clock::now();
  GMainContext* context_ = g_main_context_new();
  GMainLoop* loop_ = g_main_loop_new(context_, FALSE);
  std::vector<GDBusConnection*> connections_;
  std::thread thread_;
  bool ok_ = false;
};

// A second dbus-daemon that plays the system bus for the programs started
// from here.
std::optional<kestrova::testing::TestChild> start_system_bus(std::string& address) {
  auto daemon = kestrova::testing::TestChild::start(
      {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"});
  if (!daemon) return std::nullopt;
  auto line = daemon->read_line(10s);
  if (!line || line->empty()) return std::nullopt;
  address = *line;
  return daemon;
}

struct ProcInfo {
  pid_t ppid = 0;
  std::string name;  // base name of argv[0]
  long rss_kib = 0;
  long own_ticks = 0;       // utime + stime
  long children_ticks = 0;  // cutime + cstime of reaped children
};

std::optional<ProcInfo> read_proc(pid_t pid) {
  // A process can end between the listing and these reads: it is then left out.
  const std::string dir = "/proc/" + std::to_string(pid);
  constexpr std::size_t kLimit = 1 << 20;
  kestrova::Result<std::string> stat = kestrova::read_file(dir + "/stat", kLimit);
  kestrova::Result<std::string> cmdline = kestrova::read_file(dir + "/cmdline", kLimit);
  kestrova::Result<std::string> status = kestrova::read_file(dir + "/status", kLimit);
  if (!stat.ok() || !cmdline.ok() || !status.ok()) return std::nullopt;
  auto close = stat->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat->substr(close + 2));
  std::vector<std::string> f{std::istream_iterator<std::string>(fields), {}};
  if (f.size() < 15) return std::nullopt;
  ProcInfo info;
  // Fields from 3 (state) on: ppid is 4, utime..cstime are 14..17.
  info.ppid = std::stoi(f[1]);
  info.own_ticks = std::stol(f[11]) + std::stol(f[12]);
  info.children_ticks = std::stol(f[13]) + std::stol(f[14]);
  std::string argv0 = cmdline->substr(0, cmdline->find('\0'));
  info.name = argv0.substr(argv0.rfind('/') + 1);
  std::istringstream status_lines(*status);
  for (std::string line; std::getline(status_lines, line);) {
    if (line.starts_with("VmRSS:")) info.rss_kib = std::stol(line.substr(6));
  }
  return info;
}

// `root` and all its descendants that are alive now.
std::map<pid_t, ProcInfo> process_tree(pid_t root) {
  std::map<pid_t, ProcInfo> all;
  if (kestrova::UniqueDir dir{::opendir("/proc")}) {
    while (dirent* entry = ::readdir(dir.get())) {
      pid_t pid = std::atoi(entry->d_name);
      if (pid <= 0) continue;
      if (auto info = read_proc(pid)) all[pid] = *info;
    }
  }
  std::map<pid_t, ProcInfo> tree;
  if (all.count(root)) tree[root] = all[root];
  for (bool grew = true; grew;) {
    grew = false;
    for (auto& [pid, info] : all) {
      if (!tree.count(pid) && tree.count(info.ppid)) {
        tree[pid] = info;
        grew = true;
      }
    }
  }
  return tree;
}

// The UI process of the tree: the root, unless that is an AppImage's runtime,
// whose program (named kestrova) runs as a descendant; the nearest one, as
// miner workers are named kestrova too.
pid_t ui_process(pid_t root, const std::map<pid_t, ProcInfo>& tree) {
  if (tree.count(root) && tree.at(root).name == "kestrova") return root;
  std::vector<pid_t> level{root};
  while (!level.empty()) {
    std::vector<pid_t> next;
    for (auto& [pid, info] : tree) {
      if (std::find(level.begin(), level.end(), info.ppid) == level.end()) continue;
      if (info.name == "kestrova") return pid;
      next.push_back(pid);
    }
    level = std::move(next);
  }
  return root;
}

// CPU ticks by part of the tree at one moment.
struct CpuSample {
  long ui = 0, reaped = 0, web = 0, network = 0;
};

CpuSample sample_cpu(pid_t root) {
  CpuSample s;
  auto tree = process_tree(root);
  const pid_t ui = ui_process(root, tree);
  for (auto& [pid, info] : tree) {
    if (pid == ui) {
      s.ui = info.own_ticks;
      s.reaped = info.children_ticks;
    } else if (info.name.find("WebKitWebProcess") != std::string::npos) {
      s.web += info.own_ticks;
    } else if (info.name.find("WebKitNetworkProcess") != std::string::npos) {
      s.network += info.own_ticks;
    }
  }
  return s;
}

struct Run {
  double load_ms = 0;
  double controls_ms = 0;  // exec to the page script's controls; 0 for the bare shell
  // CPU time spent from exec to the load event, in ms (whole clock ticks).
  double load_cpu_ui = 0, load_cpu_web = 0, load_cpu_network = 0;
  double ui_mib = 0, tree_mib = 0;
  double cpu_ui = 0, cpu_reaped = 0, cpu_web = 0, cpu_network = 0;  // % of one core
};

// Writes back dirty pages and drops the clean ones: the next start reads
// everything it maps from the disk.
bool drop_page_cache() {
  ::sync();
  std::ofstream knob("/proc/sys/vm/drop_caches");
  knob << "3\n";
  knob.flush();
  return knob.good();
}

std::optional<Run> measure(BenchServer& server, ConnectProxy& proxy, const Sandbox& sandbox,
                           const std::vector<std::string>& command, bool controls,
                           std::chrono::seconds idle, bool cold) {
  server.reset();
  if (cold && !drop_page_cache()) {
    std::fprintf(stderr, "cannot drop the page cache (--drop-caches needs root)\n");
    return std::nullopt;
  }
  auto started = Clock::now();
  ShellProcess shell(proxy, sandbox, command);
  auto loaded = server.wait_loaded(60s);
  if (!loaded) return std::nullopt;
  Run run;
  run.load_ms = std::chrono::duration<double, std::milli>(*loaded - started).count();
  // Memory and idle are measured from one second after the page is complete:
  // loaded and, in Kestrova, its controls built.
  Clock::time_point settled = *loaded;
  if (controls) {
    auto built = server.wait_controls(20s);
    if (!built) {
      std::fprintf(stderr, "the page script built no controls\n");
      return std::nullopt;
    }
    run.controls_ms = std::chrono::duration<double, std::milli>(*built - started).count();
    settled = std::max(settled, *built);
  }
  const CpuSample at_load = sample_cpu(shell.pid());
  const double tick_ms = 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
  run.load_cpu_ui = at_load.ui * tick_ms;
  run.load_cpu_web = at_load.web * tick_ms;
  run.load_cpu_network = at_load.network * tick_ms;
  std::this_thread::sleep_until(settled + 1s);
  auto tree = process_tree(shell.pid());
  run.ui_mib = tree[ui_process(shell.pid(), tree)].rss_kib / 1024.0;
  for (auto& [pid, info] : tree) run.tree_mib += info.rss_kib / 1024.0;
  if (idle.count() > 0) {
    CpuSample before = sample_cpu(shell.pid());
    auto from = Clock::now();
    std::this_thread::sleep_for(idle);
    CpuSample after = sample_cpu(shell.pid());
    double seconds = std::chrono::duration<double>(Clock::now() - from).count();
    auto percent = [&](long ticks) { return 100.0 * ticks / ::sysconf(_SC_CLK_TCK) / seconds; };
    run.cpu_ui = percent(after.ui - before.ui);
    run.cpu_reaped = percent(after.reaped - before.reaped);
    run.cpu_web = percent(after.web - before.web);
    run.cpu_network = percent(after.network - before.network);
  }
  return run;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  std::size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// The 2.5th and 97.5th percentiles of the median of `values` resampled with
// replacement (fixed seed, so one run's figures print the same twice).
std::pair<double, double> median_interval(const std::vector<double>& values) {
  if (values.empty()) return {0, 0};
  std::mt19937 random(1);
  std::uniform_int_distribution<std::size_t> pick(0, values.size() - 1);
  std::vector<double> medians;
  for (int i = 0; i < 2000; ++i) {
    std::vector<double> sample;
    for (std::size_t j = 0; j < values.size(); ++j) sample.push_back(values[pick(random)]);
    medians.push_back(median(std::move(sample)));
  }
  std::sort(medians.begin(), medians.end());
  return {medians[50], medians[1949]};
}

void print_run(const char* who, int index, const Run& r) {
  std::printf("%-8s run %2d  load %7.1f ms  controls %7.1f ms  ui %6.1f MiB  tree %6.1f MiB  cpu%% ui %.3f reaped %.3f web %.3f net %.3f\n",
              who, index, r.load_ms, r.controls_ms, r.ui_mib, r.tree_mib, r.cpu_ui, r.cpu_reaped, r.cpu_web,
              r.cpu_network);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 9;
  int idle_seconds = 30;
  int latency_ms = 0;
  bool bare_desktop = false;
  bool cold = false;
  std::vector<std::vector<std::string>> kestrova_commands;  // none: this build's executable
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(2, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--idle") == 0) idle_seconds = std::max(0, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--latency") == 0) latency_ms = std::max(0, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--kestrova") == 0) kestrova_commands.push_back({argv[i + 1]});
    if (std::strcmp(argv[i], "--bare-desktop") == 0) bare_desktop = std::atoi(argv[i + 1]) != 0;
    if (std::strcmp(argv[i], "--drop-caches") == 0) cold = std::atoi(argv[i + 1]) != 0;
  }
  if (kestrova_commands.empty()) kestrova_commands.push_back({});
  // The end-to-end program reads its card from this build's card folder, also
  // when it runs from an AppImage, or an AppDir, made of this build.
  kestrova::testing::put_card(kestrova::testing::Card::kNvidia);
  const char* session_bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!std::getenv("DISPLAY") || !session_bus || !*session_bus) {
    std::fprintf(stderr, "run this under a display and a session bus (xvfb-run ... dbus-run-session --)\n");
    return 2;
  }
  // The desktop around both shells: a system bus, the services a desktop
  // session answers with, and a window manager.
  std::string system_bus;
  auto system_daemon = start_system_bus(system_bus);
  if (!system_daemon) {
    std::fprintf(stderr, "cannot start a dbus-daemon for the system bus\n");
    return 2;
  }
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", system_bus.c_str(), 1);
  std::optional<DesktopServices> services;
  if (!bare_desktop) {
    services.emplace(session_bus, system_bus);
    if (!services->ok()) {
      std::fprintf(stderr, "cannot serve the desktop's bus services (is one running already?)\n");
      return 2;
    }
  }
  std::optional<kestrova::testing::TestChild> window_manager;
  if (kestrova::testing::run_program({"sh", "-c", "command -v openbox"}).status == 0) {
    window_manager = kestrova::testing::TestChild::start({"openbox", "--sm-disable"});
    std::this_thread::sleep_for(1s);  // let it take the screen before the first window
  } else {
    std::fprintf(stderr, "no openbox: running without a window manager\n");
  }
  BenchServer server{std::chrono::milliseconds(latency_ms), current_manifest()};
  ConnectProxy proxy;
  proxy.route(kHost, server.port());
  proxy.route("backup.kestrova.test", server.port());
  proxy.hang("releases.kestrova.test");

  // Index 0 is the bare shell, then each Kestrova build in the order given.
  struct Subject {
    std::string name;
    std::vector<std::string> command;
    Sandbox sandbox;
    std::vector<Run> runs;
  };
  std::vector<Subject> subjects(kestrova_commands.size() + 1);
  subjects[0].name = "bare";
  subjects[0].command = {BARE_SHELL_EXE, "https://" + kHost + "/mine",
                         std::string(KESTROVA_DEV_PKI_DIR) + "/server.pem", kHost};
  for (std::size_t k = 0; k < kestrova_commands.size(); ++k) {
    subjects[k + 1].name = kestrova_commands.size() == 1 ? "kestrova" : "kestrova" + std::to_string(k + 1);
    subjects[k + 1].command = kestrova_commands[k];
  }

  for (int i = 0; i < runs; ++i) {
    for (Subject& subject : subjects) {
      auto run = measure(server, proxy, subject.sandbox, subject.command, &subject != &subjects[0],
                         std::chrono::seconds(idle_seconds), cold);
      if (!run) {
        std::fprintf(stderr, "%s: the page did not load\n", subject.name.c_str());
        return 1;
      }
      print_run(subject.name.c_str(), i, *run);
      if (i > 0) subject.runs.push_back(*run);
      std::this_thread::sleep_for(500ms);  // let the killed tree's helpers go
    }
  }

  std::printf("\nmedians over %d runs each (first run discarded), idle window %d s, latency %d ms, %s, %s\n",
              runs - 1, idle_seconds, latency_ms,
              bare_desktop ? "no desktop services on the buses" : "desktop services on the buses",
              cold ? "cold starts (page cache dropped before each)" : "warm starts");
  for (auto& [request, count] : server.unanswered()) {
    std::printf("unanswered: %s (%d times)\n", request.c_str(), count);
  }
  for (std::size_t k = 1; k < subjects.size(); ++k) {
    const Subject& kestrova = subjects[k];
    const Subject& bare = subjects[0];
    if (subjects.size() > 2) {
      std::printf("\n%s: %s\n", kestrova.name.c_str(),
                  kestrova.command.empty() ? "this build" : kestrova.command[0].c_str());
    }
    std::printf("%-28s %12s %12s %8s\n", "", kestrova.name.c_str(), "bare", "ratio");
    auto row = [&](const char* name, double Run::*field, const char* unit) {
      std::vector<double> k_values, b_values;
      for (auto& r : kestrova.runs) k_values.push_back(r.*field);
      for (auto& r : bare.runs) b_values.push_back(r.*field);
      double mk = median(k_values), mb = median(b_values);
      char ratio[16] = "n/a";
      if (mb > 0) std::snprintf(ratio, sizeof ratio, "%.3fx", mk / mb);
      std::printf("%-28s %9.3f %-3s %8.3f %-3s %8s\n", name, mk, unit, mb, unit, ratio);
    };
    row("exec to load event", &Run::load_ms, "ms");
    row("exec to controls (no bare)", &Run::controls_ms, "ms");
    // Each round's own ratio of load times, against the bare shell and, for a
    // later build, against the first one: the direct before-and-after figure.
    auto per_round = [&](const char* name, const Subject& base) {
      std::vector<double> paired;
      for (std::size_t i = 0; i < kestrova.runs.size() && i < base.runs.size(); ++i) {
        paired.push_back(kestrova.runs[i].load_ms / base.runs[i].load_ms);
      }
      auto [low, high] = median_interval(paired);
      std::printf("%-28s %34.3fx  (95%%: %.3f-%.3f)\n", name, median(paired), low, high);
    };
    per_round("  per-round ratio, median", bare);
    if (k > 1) per_round(("  per round, to " + subjects[1].name).c_str(), subjects[1]);
    // CPU comes in clock ticks (10 ms), too coarse for a median.
    auto mean_row = [&](const char* name, double Run::*field) {
      double k_sum = 0, b_sum = 0;
      for (auto& r : kestrova.runs) k_sum += r.*field;
      for (auto& r : bare.runs) b_sum += r.*field;
      double mk = k_sum / kestrova.runs.size(), mb = b_sum / bare.runs.size();
      std::printf("%-28s %9.1f ms  %8.1f ms  %7.3fx\n", name, mk, mb, mb > 0 ? mk / mb : 0.0);
    };
    mean_row("CPU to load, UI (mean)", &Run::load_cpu_ui);
    mean_row("CPU to load, web (mean)", &Run::load_cpu_web);
    mean_row("CPU to load, network (mean)", &Run::load_cpu_network);
    row("UI RSS 1 s after load", &Run::ui_mib, "MiB");
    row("process-tree RSS", &Run::tree_mib, "MiB");
    if (idle_seconds > 0) {
      row("idle CPU: UI process", &Run::cpu_ui, "%");
      row("idle CPU: reaped children", &Run::cpu_reaped, "%");
      row("idle CPU: web process", &Run::cpu_web, "%");
      row("idle CPU: network process", &Run::cpu_network, "%");
    }
  }
  return 0;
}

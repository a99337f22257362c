// Start-up and idle cost of Kestrova beside a bare WebKitGTK shell loading the
// same HTTPS page. Both run alternately in the same setting (private data
// home, loopback HTTPS server with the dev certificate behind the CONNECT
// proxy); the first run of each is discarded. Prints per-run figures, the
// medians and the ratios Kestrova / bare of:
//   - exec to the page's load event (its beacon reaching the server), and
//     the CPU time each process spent until then,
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
// change; given more than once, all of them take turns with the bare shell, so
// that a before/after comparison sees the same machine state)
#include <httplib.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <thread>

#include "main/tests/e2e/harness.h"
#include "platform/unique_dir.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using kestrova::e2e::ConnectProxy;
using kestrova::e2e::Sandbox;
using kestrova::e2e::ShellProcess;

const std::string kHost = "primary.kestrova.test";
const std::string kPage = R"HTML(<!doctype html><html><head><meta charset="utf-8">
<title>Mining</title><style>body{font:15px sans-serif;margin:2em}</style></head>
<body><h1>Mining</h1><p>Start-up benchmark page.</p>
<script>addEventListener("load", () => fetch("/loaded", {method: "POST"}));</script>
</body></html>)HTML";

// The page, the probe's endpoint and the load beacon; anything else is 404.
class BenchServer {
 public:
  explicit BenchServer(std::chrono::milliseconds latency) {
    server_.raw().Get("/api/version", [latency](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(latency);
      res.set_content("{}", "application/json");
    });
    server_.raw().Get("/mine", [latency](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(latency);
      res.set_content(kPage, "text/html; charset=utf-8");
    });
    server_.raw().Post("/loaded", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard guard(mutex_);
      loaded_at_ = Clock::now();
      changed_.notify_all();
      res.status = 204;
    });
    server_.start();
  }
  int port() const { return server_.port(); }
  void reset() {
    std::lock_guard guard(mutex_);
    loaded_at_.reset();
  }
  std::optional<Clock::time_point> wait_loaded(std::chrono::seconds timeout) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, timeout, [this] { return loaded_at_.has_value(); });
    return loaded_at_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<Clock::time_point> loaded_at_;
  kestrova::e2e::DevCertServer server_;  // last: stopped before the state its handlers use goes
};

struct ProcInfo {
  pid_t ppid = 0;
  std::string name;  // base name of argv[0]
  long rss_kib = 0;
  long own_ticks = 0;       // utime + stime
  long children_ticks = 0;  // cutime + cstime of reaped children
};

std::optional<ProcInfo> read_proc(pid_t pid) {
  const std::string dir = "/proc/" + std::to_string(pid);
  std::ifstream stat_file(dir + "/stat");
  std::string stat((std::istreambuf_iterator<char>(stat_file)), {});
  auto close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(close + 2));
  std::vector<std::string> f{std::istream_iterator<std::string>(fields), {}};
  if (f.size() < 15) return std::nullopt;
  ProcInfo info;
  // Fields from 3 (state) on: ppid is 4, utime..cstime are 14..17.
  info.ppid = std::stoi(f[1]);
  info.own_ticks = std::stol(f[11]) + std::stol(f[12]);
  info.children_ticks = std::stol(f[13]) + std::stol(f[14]);
  std::ifstream cmdline(dir + "/cmdline");
  std::string argv0;
  std::getline(cmdline, argv0, '\0');
  info.name = argv0.substr(argv0.rfind('/') + 1);
  std::ifstream status(dir + "/status");
  for (std::string line; std::getline(status, line);) {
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

// CPU ticks by part of the tree at one moment.
struct CpuSample {
  long ui = 0, reaped = 0, web = 0, network = 0;
};

CpuSample sample_cpu(pid_t root) {
  CpuSample s;
  for (auto& [pid, info] : process_tree(root)) {
    if (pid == root) {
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
  // CPU time spent from exec to the load event, in ms (whole clock ticks).
  double load_cpu_ui = 0, load_cpu_web = 0, load_cpu_network = 0;
  double ui_mib = 0, tree_mib = 0;
  double cpu_ui = 0, cpu_reaped = 0, cpu_web = 0, cpu_network = 0;  // % of one core
};

std::optional<Run> measure(BenchServer& server, ConnectProxy& proxy, const Sandbox& sandbox,
                           const std::vector<std::string>& command, std::chrono::seconds idle) {
  server.reset();
  auto started = Clock::now();
  ShellProcess shell(proxy, sandbox, command);
  auto loaded = server.wait_loaded(60s);
  if (!loaded) return std::nullopt;
  Run run;
  run.load_ms = std::chrono::duration<double, std::milli>(*loaded - started).count();
  const CpuSample at_load = sample_cpu(shell.pid());
  const double tick_ms = 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
  run.load_cpu_ui = at_load.ui * tick_ms;
  run.load_cpu_web = at_load.web * tick_ms;
  run.load_cpu_network = at_load.network * tick_ms;
  std::this_thread::sleep_until(*loaded + 1s);
  auto tree = process_tree(shell.pid());
  run.ui_mib = tree[shell.pid()].rss_kib / 1024.0;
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
  std::printf("%-8s run %2d  load %7.1f ms  ui %6.1f MiB  tree %6.1f MiB  cpu%% ui %.3f reaped %.3f web %.3f net %.3f\n",
              who, index, r.load_ms, r.ui_mib, r.tree_mib, r.cpu_ui, r.cpu_reaped, r.cpu_web,
              r.cpu_network);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 9;
  int idle_seconds = 30;
  int latency_ms = 0;
  std::vector<std::vector<std::string>> kestrova_commands;  // none: this build's executable
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(2, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--idle") == 0) idle_seconds = std::max(0, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--latency") == 0) latency_ms = std::max(0, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--kestrova") == 0) kestrova_commands.push_back({argv[i + 1]});
  }
  if (kestrova_commands.empty()) kestrova_commands.push_back({});
  BenchServer server{std::chrono::milliseconds(latency_ms)};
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
      auto run = measure(server, proxy, subject.sandbox, subject.command,
                         std::chrono::seconds(idle_seconds));
      if (!run) {
        std::fprintf(stderr, "%s: the page did not load\n", subject.name.c_str());
        return 1;
      }
      print_run(subject.name.c_str(), i, *run);
      if (i > 0) subject.runs.push_back(*run);
      std::this_thread::sleep_for(500ms);  // let the killed tree's helpers go
    }
  }

  std::printf("\nmedians over %d runs each (first run discarded), idle window %d s, latency %d ms\n",
              runs - 1, idle_seconds, latency_ms);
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

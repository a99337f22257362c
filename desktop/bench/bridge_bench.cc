// Prints, in one run: the bridge round trip (p50, p99 over 1000 sequential
// getSchedule calls from the page) beside a bare evaluate_javascript round
// trip of the same WebKit in this process, and the time from starting the
// shell process to its "/mine" page reporting that it loaded.
//
// Run under a display, e.g. xvfb-run -a dbus-run-session -- shell_bridge_bench
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "tests/e2e/shell_harness.h"

namespace {

constexpr int kCalls = 1000;

// State shared by the callbacks through their user-data pointer. It lives on the stack of
// bare_round_trips, which stays in its main loop until the last callback has run, so the pointer
// remains valid.
struct Bare {
  WebKitWebView* view = nullptr;
  std::vector<double> millis;
  gint64 sent = 0;
  GMainLoop* loop = nullptr;
};

void send_next(Bare* bare);

// Records one round trip and starts the next, so calls never overlap and each sample is free of
// queueing behind another. The value is null when evaluation fails, hence the check before the
// unref.
void on_evaluated(GObject* object, GAsyncResult* result, gpointer data) {
  auto* bare = static_cast<Bare*>(data);
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(object), result, nullptr);
  if (value) g_object_unref(value);
  // The monotonic clock counts microseconds: a difference of 1250 is stored as 1.25 ms.
  bare->millis.push_back((g_get_monotonic_time() - bare->sent) / 1000.0);
  if (static_cast<int>(bare->millis.size()) == kCalls) {
    g_main_loop_quit(bare->loop);
  } else {
    send_next(bare);
  }
}

void send_next(Bare* bare) {
  bare->sent = g_get_monotonic_time();
  // The length -1 marks the script as null-terminated. Evaluating a constant leaves almost nothing
  // but the cost of the trip itself.
  webkit_web_view_evaluate_javascript(bare->view, "1", -1, nullptr, nullptr, nullptr, on_evaluated, bare);
}

// The signal fires at several stages of a load; starting on the finished stage alone keeps a
// single chain of calls running.
void on_load(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_FINISHED) send_next(static_cast<Bare*>(data));
}

std::vector<double> bare_round_trips() {
  Bare bare;
  bare.loop = g_main_loop_new(nullptr, FALSE);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  bare.view = WEBKIT_WEB_VIEW(webkit_web_view_new());
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(bare.view));
  gtk_widget_show_all(window);
  g_signal_connect(bare.view, "load-changed", G_CALLBACK(on_load), &bare);
  webkit_web_view_load_html(bare.view, "<html><body>bench</body></html>", "about:blank");
  // Blocks until on_evaluated has collected kCalls samples and quits the loop.
  g_main_loop_run(bare.loop);
  gtk_widget_destroy(window);
  g_main_loop_unref(bare.loop);
  return bare.millis;
}

double mean(const std::vector<double>& values) {
  double sum = 0;
  for (double v : values) sum += v;
  return values.empty() ? 0 : sum / values.size();
}

// Takes a copy because it sorts. The index is rounded to the nearest rank: for 1000 values, p =
// 0.99 gives 989.01 + 0.5, truncated to index 989, and p = 0.5 gives index 500.
double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  std::size_t index = static_cast<std::size_t>(p * (values.size() - 1) + 0.5);
  return values[index];
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kestrova::e2e;
  gtk_init(&argc, &argv);

  std::vector<double> bare = bare_round_trips();

  Sandbox sandbox;
  TestServer server;
  ConnectProxy proxy;
  proxy.route("primary.kestrova.test", server.port());
  proxy.route("backup.kestrova.test", server.port());
  // The clock starts once the server and proxy are set up, so their cost stays out of the load
  // time.
  auto started = std::chrono::steady_clock::now();
  ShellProcess shell(proxy, sandbox);
  auto loaded = server.wait_loaded(60s);
  auto load_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  if (!loaded) {
    std::fprintf(stderr, "the shell's page did not load\n");
    return 1;
  }
  // Each call is awaited before the next, matching the sequential baseline, and kCalls is spliced
  // into the script so both sides take the same number of samples.
  auto timings = server.run(R"(
    const api = window.pywebview.api; const out = [];
    for (let i = 0; i < )" + std::to_string(kCalls) + R"(; ++i) {
      const t = performance.now(); await api.getSchedule(); out.push(performance.now() - t);
    }
    return out;)", 300s);
  // The first test guards the dereference when no result came back.
  if (!timings || (*timings)["ok"] != true) {
    std::fprintf(stderr, "the bridge calls failed\n");
    return 1;
  }
  std::vector<double> bridge = (*timings)["value"].get<std::vector<double>>();

  // The page's clock is coarse (WebKit rounds performance.now()); the mean
  // adds the precision that the percentiles lack.
  std::printf("bridge getSchedule round trip (%zu calls): p50 %.3f ms  p99 %.3f ms  mean %.3f ms\n",
              bridge.size(), percentile(bridge, 0.5), percentile(bridge, 0.99), mean(bridge));
  std::printf("bare evaluate_javascript round trip (%zu calls): p50 %.3f ms  p99 %.3f ms  mean %.3f ms\n",
              bare.size(), percentile(bare, 0.5), percentile(bare, 0.99), mean(bare));
  std::printf("process start to \"/mine\" loaded: %.1f ms\n", load_ms);
  return 0;
}

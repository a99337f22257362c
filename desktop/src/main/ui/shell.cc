#include "main/ui/shell.h"

#include <gtk/gtk.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "main/ui/consent_dialog.h"
#include "main/desktop/desktop_state.h"
#include "main/ui/event_loop.h"
#include "main/ui/gtk_clipboard.h"
#include "main/ui/launcher_opener.h"
#include "main/ui/loop_control.h"
#include "main/ui/shell_window.h"
#include "main/ui/start_launcher.h"
#include "update/update_install.h"
#include "main/embed/web_view.h"
#include "main/ui/window_notifier.h"
#include "process/worker_spawner.h"
#include "main/shell/controller.h"
#include "main/shell/gpu_detect.h"
#include "main/shell/server_selection.h"
#include "main/shell/shell_state.h"
#include "main/shell/shell_storage.h"
#include "platform/error_sink.h"
#include "platform/build_config.h"
#include "platform/data_dir.h"
#include "platform/private_dir.h"
#include "platform/url.h"
#include "schedule/idle_monitor.h"
#include "schedule/schedule.h"
#include "schedule/schedule_line.h"
#include "schedule/scheduler_world.h"
#include "update/update_checker.h"

extern "C" GResource* kestrova_get_resource(void);

namespace kestrova {
namespace {

std::string resource_text(const char* path) {
  g_autoptr(GBytes) bytes = g_resources_lookup_data(path, G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (!bytes) return {};
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  return std::string(data, size);
}

std::string host_of(std::string_view origin) {
  auto url = parse_url(origin);
  return url ? url->host : std::string();
}

// Step 1: GTK and the compiled-in page script and icon.
void init_gtk(int& argc, char**& argv) {
  g_set_prgname("kestrova");
  gtk_init(&argc, &argv);
  g_resources_register(kestrova_get_resource());
}

// Step 4: the web view's private "webview" directory in the data directory.
Result<std::filesystem::path> prepare_website_data(const std::filesystem::path& app_dir) {
  std::filesystem::path dir = app_dir / "webview";
  if (Status made = ensure_private_dir(dir); !made.ok()) return made.error();
  return dir;
}

// The web view's settings but the origin, which the probe has not chosen yet.
WebViewConfig web_view_config(std::filesystem::path website_data_dir) {
  WebViewConfig config;
  config.website_data_dir = std::move(website_data_dir);
  config.cert_hosts = {host_of(build::kPrimaryOrigin), host_of(build::kBackupOrigin)};
  config.trusted_cert_pem = build::webview_trusted_cert();
  config.roblox_host = std::string(build::kRobloxProfileHost);
  config.page_script = resource_text("/app/kestrova/page-script.js");
  return config;
}

// Step 5: the server probe, which may take seconds, on its own thread.
BackgroundWork start_server_probe() {
  return BackgroundWork(nullptr, [] {
    select_server();
    // The probe's trust store and TLS state were freed into this thread's own
    // malloc arena, which would otherwise keep them resident for good.
    ::malloc_trim(0);
  });
}

// Step 6: the web context, the web view and its web process, made beside
// the probe. A failure is reported later, where the web view's place is in
// start-up: after the graphics-card scan and its line.
Result<std::unique_ptr<ShellWebView>> make_web_view(GtkBox* box, WebViewConfig& config,
                                                    ShellLoop& loop, Opener& opener, ErrorSink& errors) {
  auto extensions = installed_web_extensions_dir();
  if (!extensions) return extensions.error();
  config.web_extensions_dir = *extensions;
  auto created = create_web_context(config);
  if (!created) return created.error();
  // The web view keeps its own reference.
  g_autoptr(WebKitWebContext) context = *created;
  WebViewOutlets outlets{
      [proxy = loop.proxy()](BridgeRequest request) { (void)proxy.post(std::move(request)); },
      [&opener](const std::string& url) { opener.open(url, {}); }};
  auto view = ShellWebView::create(box, context, config, std::move(outlets), errors);
  if (view) (*view)->start_web_process();
  return view;
}

// Step 8: the saved choices and the graphics-card scan.
void load_state(ShellState& state, const ShellStorage& storage, LoadedPauseRules& pause_rules,
                const std::string& pci_devices_dir, ErrorSink& errors) {
  state.update_status = initial_update_status();
  state.schedule = storage.load_schedule();
  pause_rules = storage.load_pause_rules();
  state.pause_rules = pause_rules.rules;
  state.gpu = detect_graphics(pci_devices_dir, errors);
}

// Step 11: the real services behind the controller's seams, made in this
// order once the page is loading.
struct ShellServices {
  ShellServices(GtkWidget* window, const std::string& origin, ShellLoop& loop, ErrorSink& errors)
      : consent(GTK_WINDOW(window)),
        starts(origin, loop.proxy()),
        loop_control(loop),
        installer(origin),
        desktop_state(gtk_widget_get_display(window),
                      [&errors](const std::string& line) { errors.line(line); }),
        schedule_world(process_idle_state(), desktop_state),
        notifier(GTK_WINDOW(window)) {}

  GtkClipboardSource clipboard;
  DialogConsentPrompt consent;
  ProcessWorkerSpawner spawner;
  ThreadStartLauncher starts;
  ShellLoopControl loop_control;
  AppImageInstaller installer;
  FsUpdateDirRemover remover;
  // Follows battery, sleep, busy and full-screen state through the
  // desktop's own signals on this loop from now on, and the cards'
  // temperatures on a thread of its own while mining.
  DesktopState desktop_state;
  RealSchedulerWorld schedule_world;
  WindowNotifier notifier;
};

// Step 12: the update checker's thread, reporting into the loop.
Status start_update_reports(const std::string& origin, ShellLoop& loop) {
  ShellLoop::Proxy proxy = loop.proxy();
  Status checker = start_update_checker(origin, [proxy](UpdateReport report) {
    return proxy.post(UpdateStatusChanged{std::move(report)});
  });
  if (!checker.ok()) return checker.error().wrap("failed to spawn thread");
  return Status::Ok();
}

}  // namespace

// Start-up, step by step. The order is what the user sees: a window at once,
// then the page as soon as the server is chosen, and every error line in
// the order of the steps that give them.
Status run_shell(int argc, char** argv, const std::string& pci_devices_dir) {
  // 1. GTK.
  init_gtk(argc, argv);
  // 2. One instance: a second copy says so and ends.
  auto lock = acquire_instance_lock("app.lock");
  if (!lock) return lock.error();
  if (std::holds_alternative<LockBusy>(*lock)) {
    show_already_open();
    return Status::Ok();
  }
  // 3. The window, on screen before anything slow.
  ShellWindow window;
  // 4. The private web data.
  auto app_dir = data_dir();
  if (!app_dir) return app_dir.error();
  auto website_data = prepare_website_data(*app_dir);
  if (!website_data) return website_data.error();
  // 5. The probe runs beside WebKit's own start-up (the web context, the web
  // view and its web process), which needs no origin; the page is loaded
  // only once the origin is chosen. While it is waited for, the window keeps
  // painting and answering the desktop. No shell handler is attached yet, so
  // a close asked for meanwhile is remembered and acted on once they are.
  BackgroundWork probe = start_server_probe();
  // 6. The web view, beside the probe.
  WebViewConfig web_config = web_view_config(*website_data);
  ShellLoop loop;
  LauncherOpener opener;
  StderrSink errors;
  auto web_view = make_web_view(window.box, web_config, loop, opener, errors);
  // 7. The probe's answer.
  probe.wait();
  const std::string origin = server_origin();
  // 8. The saved state and the graphics card.
  ShellState state;
  ShellStorage storage(*app_dir);
  LoadedPauseRules pause_rules;
  load_state(state, storage, pause_rules, pci_devices_dir, errors);
  // 9. A web view that could not be made is told before the idle monitor's
  // thread starts, so that the process ends with no thread of its own
  // running.
  if (!web_view) return web_view.error();
  if (Status idle = start_idle_monitor(process_idle_state()); !idle.ok()) return idle.error();
  // 10. The page.
  (*web_view)->set_origin(origin);
  (*web_view)->load(origin + "/mine");
  // 11. The services and the controller; a close asked for until now is
  // handled as the window's close once the loop runs.
  ShellServices services(window.window, origin, loop, errors);
  if (pause_rules.problem) errors.line(pause_rules_line(*pause_rules.problem));
  ShellController controller(
      state, ShellWorld{**web_view, opener, services.clipboard, services.consent,
                        services.spawner, services.starts, services.loop_control,
                        services.installer, services.remover, services.schedule_world, errors,
                        storage, origin, serving_backup(),
                        std::string(build::kRobloxProfileHost), services.notifier});
  window.attach(controller);
  // 12. Update checks.
  if (Status checker = start_update_reports(origin, loop); !checker.ok()) return checker;
  // 13. The loop, until the close ends it.
  loop.run([&](ShellEvent& event) { window.while_busy([&] { controller.handle(event); }); },
           [&] { window.while_busy([&] { controller.tick(); }); });
  // The idle monitor and update checker threads never end: the caller ends
  // the process without running static destructors under them.
  return Status::Ok();
}

}  // namespace kestrova

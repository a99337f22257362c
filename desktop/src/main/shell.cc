#include "main/shell.h"

#include <gtk/gtk.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "main/controller.h"
#include "main/desktop_notifier.h"
#include "main/desktop_services.h"
#include "main/desktop_state.h"
#include "main/event_loop.h"
#include "main/gpu_detect.h"
#include "main/server_selection.h"
#include "main/shell_state.h"
#include "main/shell_storage.h"
#include "main/stderr_sink.h"
#include "main/web_view.h"
#include "platform/build_config.h"
#include "platform/data_dir.h"
#include "platform/url.h"
#include "schedule/idle_monitor.h"
#include "schedule/schedule.h"
#include "schedule/scheduler_world.h"
#include "update/update_checker.h"

extern "C" GResource* kestrova_get_resource(void);

namespace kestrova {
namespace {

constexpr const char* kAlreadyOpenText =
    "Kestrova is already open. Look for its window, or its icon on the taskbar.";
constexpr int kIconSize = 64;

std::string resource_text(const char* path) {
  g_autoptr(GBytes) bytes = g_resources_lookup_data(path, G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (!bytes) return {};
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  return std::string(data, size);
}

void set_window_icon(GtkWindow* window) {
  g_autoptr(GBytes) bytes = g_resources_lookup_data("/app/kestrova/icon-64.rgba",
                                                    G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (!bytes || g_bytes_get_size(bytes) != kIconSize * kIconSize * 4) return;
  g_autoptr(GdkPixbuf) icon = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8,
                                                        kIconSize, kIconSize, kIconSize * 4);
  gtk_window_set_icon(window, icon);
}

void show_already_open() {
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO,
                                             GTK_BUTTONS_OK, "%s", kAlreadyOpenText);
  gtk_window_set_title(GTK_WINDOW(dialog), "Kestrova");
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

std::string host_of(std::string_view origin) {
  auto url = parse_url(origin);
  return url ? url->host : std::string();
}

struct CloseContext {
  ShellController* controller = nullptr;
  bool* busy = nullptr;
  // A close asked for before the controller exists (during the server
  // probe); it is acted on once the event loop runs.
  bool asked_early = false;
};

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto* context = static_cast<CloseContext*>(data);
  if (!context->controller) {
    context->asked_early = true;
    return TRUE;
  }
  // A close asked for while a handler waits in a nested loop (the consent
  // dialog) is ignored; the user can close again afterwards.
  if (!*context->busy) {
    *context->busy = true;
    context->controller->on_close_requested();
    *context->busy = false;
  }
  return TRUE;  // the window goes away only with the process
}

// The remembered early close, as the window's own close once the loop runs.
gboolean on_early_close(gpointer data) {
  on_delete_event(nullptr, nullptr, data);
  return G_SOURCE_REMOVE;
}

}  // namespace

Status run_shell(int argc, char** argv) {
  g_set_prgname("kestrova");
  gtk_init(&argc, &argv);
  g_resources_register(kestrova_get_resource());

  auto lock = acquire_instance_lock("app.lock");
  if (!lock) return lock.error();
  if (std::holds_alternative<LockBusy>(*lock)) {
    show_already_open();
    return Status::Ok();
  }

  std::string title = "Kestrova v" + std::string(build::kVersion);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 760);
  GdkGeometry hints{};
  hints.min_width = 600;
  hints.min_height = 450;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(GTK_WINDOW(window), TRUE);
  set_window_icon(GTK_WINDOW(window));
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(window), box);
  CloseContext close_context;
  bool busy = false;
  close_context.busy = &busy;
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), &close_context);
  gtk_widget_show_all(window);

  auto app_dir = data_dir();
  if (!app_dir) return app_dir.error();
  WebViewConfig web_config;
  web_config.website_data_dir = *app_dir / "webview";
  if (Status dir = ensure_private_dir(web_config.website_data_dir); !dir.ok()) return dir.error();

  // The probe may take seconds. It runs beside WebKit's own start-up (the web
  // context, the web view and its web process), which needs no origin; the
  // page is loaded only once the origin is chosen. While it is waited for, the
  // window keeps painting and answering the desktop. No shell handler is
  // attached yet, so a close asked for meanwhile is remembered and acted on
  // once they are.
  BackgroundWork probe(nullptr, [] {
    select_server();
    // The probe's trust store and TLS state were freed into this thread's own
    // malloc arena, which would otherwise keep them resident for good.
    ::malloc_trim(0);
  });

  web_config.cert_hosts = {host_of(build::kPrimaryOrigin), host_of(build::kBackupOrigin)};
  web_config.trusted_cert_pem = build::webview_trusted_cert();
  web_config.roblox_host = std::string(build::kRobloxProfileHost);
  web_config.page_script = resource_text("/app/kestrova/page-script.js");
  ShellLoop loop;
  LauncherOpener opener;
  // Made early to overlap the probe, but a failure is reported where the web
  // view's place is in start-up: after the graphics-card scan and its line.
  auto web_view = [&]() -> Result<std::unique_ptr<ShellWebView>> {
    auto extensions = installed_web_extensions_dir();
    if (!extensions) return extensions.error();
    web_config.web_extensions_dir = *extensions;
    auto created = create_web_context(web_config);
    if (!created) return created.error();
    // The web view keeps its own reference.
    g_autoptr(WebKitWebContext) context = *created;
    return ShellWebView::create(GTK_BOX(box), context, web_config, loop.proxy(), opener);
  }();
  if (web_view) (*web_view)->start_web_process();

  probe.wait();
  const std::string origin = server_origin();

  ShellState state;
  state.update_status = initial_update_status();
  ShellStorage storage(*app_dir);
  state.schedule = storage.load_schedule();
  LoadedPauseRules pause_rules = storage.load_pause_rules();
  state.pause_rules = pause_rules.rules;
  state.gpu = detect_graphics(std::string(build::pci_devices_dir()));

  // Told before the idle monitor's thread starts, so that the process ends
  // with no thread of its own running.
  if (!web_view) return web_view.error();
  if (Status idle = start_idle_monitor(process_idle_state()); !idle.ok()) return idle.error();

  (*web_view)->set_origin(origin);
  (*web_view)->load(origin + "/mine");

  GtkClipboardSource clipboard;
  DialogConsentPrompt consent(GTK_WINDOW(window));
  ProcessWorkerSpawner spawner;
  ThreadStartLauncher starts(origin, loop.proxy());
  ShellLoopControl loop_control(loop);
  AppImageInstaller installer(origin);
  FsUpdateDirRemover remover;
  // Follows battery, busy and full-screen state through the desktop's own
  // signals on this loop from now on.
  DesktopState desktop_state(gtk_widget_get_display(window));
  RealSchedulerWorld schedule_world(process_idle_state(), &desktop_state);
  WindowNotifier notifier(GTK_WINDOW(window));
  StderrSink errors;
  if (pause_rules.problem) errors.line(pause_rules_error_line(*pause_rules.problem));
  ShellController controller(
      state, ShellWorld{**web_view, opener, clipboard, consent, spawner, starts, loop_control,
                        installer, remover, schedule_world, errors, storage, origin,
                        serving_backup(), std::string(build::kRobloxProfileHost), &notifier});
  close_context.controller = &controller;
  if (close_context.asked_early) g_idle_add(on_early_close, &close_context);

  ShellLoop::Proxy proxy = loop.proxy();
  Status checker = start_update_checker(origin, [proxy](UpdateReport report) {
    return proxy.post(UpdateStatusChanged{std::move(report)});
  });
  if (!checker.ok()) return Error("failed to spawn thread");

  loop.run(
      [&](ShellEvent& event) {
        busy = true;
        controller.handle(event);
        busy = false;
      },
      [&] {
        busy = true;
        controller.tick();
        busy = false;
      });
  // The idle monitor and update checker threads never end; leave without
  // running static destructors under them.
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace kestrova

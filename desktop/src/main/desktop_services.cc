#include "main/desktop_services.h"

#include <sys/wait.h>

#include <system_error>
#include <thread>

#include "main/consent_text.h"
#include "platform/build_config.h"
#include "platform/spawn.h"
#include "process/worker_process.h"
#include "update/apply_update.h"
#include "update/appimage.h"

namespace kestrova {

namespace {

// What a running launcher's watch carries; owned by its GSource.
struct LauncherWatch {
  std::weak_ptr<const bool> opener_alive;
  Opener::Done done;
};

void finish_launch(LauncherWatch& watch, bool launched) {
  if (watch.done && !watch.opener_alive.expired()) watch.done(launched);
}

// Takes `new_source`; the source owns the watch from here on.
void attach_to_thread_default(GSource* new_source, GSourceFunc callback,
                              std::unique_ptr<LauncherWatch> watch) {
  g_autoptr(GSource) source = new_source;
  g_source_set_callback(source, callback, watch.release(),
                        [](gpointer data) { delete static_cast<LauncherWatch*>(data); });
  g_autoptr(GMainContext) context = g_main_context_ref_thread_default();
  g_source_attach(source, context);
}

}  // namespace

void LauncherOpener::open(const std::string& target, Done done) {
  auto watch = std::make_unique<LauncherWatch>(LauncherWatch{alive_, std::move(done)});

  // A browser started in the foreground may outlive the shell; the spawn
  // gives it none of the shell's descriptors and default signal handling.
  SpawnOptions options;
  options.args = {program_, target};
  options.search_path = true;
  Result<Child> launcher = spawn(options);
  if (!launcher.ok()) {
    attach_to_thread_default(g_idle_source_new(), +[](gpointer data) -> gboolean {
      finish_launch(*static_cast<LauncherWatch*>(data), false);
      return G_SOURCE_REMOVE;
    }, std::move(watch));
    return;
  }
  // GLib's child watch collects it from here on.
  const pid_t pid = launcher->release();
  attach_to_thread_default(
      g_child_watch_source_new(pid),
      G_SOURCE_FUNC(+[](GPid, gint wait_status, gpointer data) {
        finish_launch(*static_cast<LauncherWatch*>(data),
                      WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 0);
      }),
      std::move(watch));
}

namespace {

class GtkClipboardHolder final : public ClipboardHolder {
 public:
  explicit GtkClipboardHolder(GtkClipboard* clipboard) : clipboard_(clipboard) {}
  bool set_text(const std::string& text) override {
    gtk_clipboard_set_text(clipboard_, text.data(), static_cast<gint>(text.size()));
    return true;
  }

 private:
  GtkClipboard* clipboard_;  // owned by GTK for the life of the display
};

}  // namespace

std::unique_ptr<ClipboardHolder> GtkClipboardSource::open_clipboard() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return nullptr;
  GtkClipboard* clipboard = gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
  if (!clipboard) return nullptr;
  return std::make_unique<GtkClipboardHolder>(clipboard);
}

bool DialogConsentPrompt::ask(const std::string& worker_name) {
  GtkWidget* dialog = gtk_message_dialog_new(
      parent_, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", kConsentPrimaryText);
  std::string secondary = consent_secondary_text(worker_name);
  // A property, not a format string: the name is shown as text, never markup.
  g_object_set(dialog, "secondary-text", secondary.c_str(), "secondary-use-markup", FALSE, nullptr);
  gtk_dialog_add_button(GTK_DIALOG(dialog), kConsentCancelLabel, GTK_RESPONSE_CANCEL);
  gtk_dialog_add_button(GTK_DIALOG(dialog), kConsentAcceptLabel, GTK_RESPONSE_ACCEPT);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  return response == GTK_RESPONSE_ACCEPT;
}

Result<std::unique_ptr<Worker>> ProcessWorkerSpawner::spawn(const std::string& worker_name,
                                                            const PoolConfig& pool) {
  auto exe = current_executable();
  if (!exe) return exe.error();
  auto process = spawn_worker_process({exe->string(), "--miner-worker", worker_name},
                                      pool_config_env(pool));
  if (!process) return process.error();
  return std::unique_ptr<Worker>(std::make_unique<WorkerProcess>(std::move(*process)));
}

Status ThreadStartLauncher::launch(StartJob job) {
  try {
    std::thread([origin = origin_, proxy = proxy_, job = std::move(job)]() mutable {
      auto fetched = fetch_pool_config(origin, build::ca_bundle());
      StartReady ready{std::move(job.message), std::move(job.page), job.generation, std::string()};
      if (fetched) {
        ready.outcome = std::move(*fetched);
      } else {
        ready.outcome = fetched.error().message();
      }
      (void)proxy.post(std::move(ready));
    }).detach();
  } catch (const std::system_error&) {
    return Error("failed to spawn thread");
  }
  return Status::Ok();
}

void AppImageInstaller::install(const std::filesystem::path& update_dir) {
  auto target = current_appimage();
  if (!target) return;
  (void)apply_update(update_dir, *target, origin_, build::kReleasePublicKey);
}

void FsUpdateDirRemover::remove(const std::filesystem::path& update_dir) {
  std::error_code ignored;
  std::filesystem::remove_all(update_dir, ignored);
}

}  // namespace kestrova

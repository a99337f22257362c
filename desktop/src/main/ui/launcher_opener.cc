#include "main/ui/launcher_opener.h"

#include <glib.h>
#include <sys/wait.h>

#include "platform/spawn.h"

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

}  // namespace kestrova

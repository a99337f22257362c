#include "main/shell.h"

#include <gtk/gtk.h>

#include <cstdlib>

#include "platform/build_config.h"
#include "platform/data_dir.h"

namespace kestrova {

Status run_shell(int argc, char** argv) {
  gtk_init(&argc, &argv);
  auto lock = acquire_instance_lock("app.lock");
  if (!lock) return lock.error();
  if (std::holds_alternative<LockBusy>(*lock)) {
    GtkWidget* dialog = gtk_message_dialog_new(
        nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s",
        "Kestrova is already open. Look for its window, or its icon on the taskbar.");
    gtk_window_set_title(GTK_WINDOW(dialog), "Kestrova");
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    return Status::Ok();
  }
  std::string title = "Kestrova v" + std::string(build::kVersion);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 760);
  g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) {
                     gtk_main_quit();
                     return TRUE;
                   }), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  std::exit(0);
}

}  // namespace kestrova

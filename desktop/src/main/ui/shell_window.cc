#include "main/ui/shell_window.h"

#include <gtk/gtk.h>

#include <string>

#include "main/shell/controller.h"
#include "platform/build_config.h"

namespace kestrova {
namespace {

constexpr const char* kAlreadyOpenText =
    "Kestrova is already open. Look for its window, or its icon on the taskbar.";
constexpr int kIconSize = 64;

void set_window_icon(GtkWindow* window) {
  g_autoptr(GBytes) bytes = g_resources_lookup_data("/app/kestrova/icon-64.rgba",
                                                    G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (!bytes || g_bytes_get_size(bytes) != kIconSize * kIconSize * 4) return;
  g_autoptr(GdkPixbuf) icon = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8,
                                                        kIconSize, kIconSize, kIconSize * 4);
  gtk_window_set_icon(window, icon);
}

}  // namespace

void show_already_open() {
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO,
                                             GTK_BUTTONS_OK, "%s", kAlreadyOpenText);
  gtk_window_set_title(GTK_WINDOW(dialog), "Kestrova");
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

ShellWindow::ShellWindow() {
  std::string title = "Kestrova v" + std::string(build::kVersion);
  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 760);
  GdkGeometry hints{};
  hints.min_width = 600;
  hints.min_height = 450;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(GTK_WINDOW(window), TRUE);
  set_window_icon(GTK_WINDOW(window));
  GtkWidget* vbox = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(window), vbox);
  box = GTK_BOX(vbox);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), this);
  gtk_widget_show_all(window);
}

void ShellWindow::attach(ShellController& controller) {
  controller_ = &controller;
  if (asked_early_) g_idle_add(on_early_close, this);
}

void ShellWindow::while_busy(const std::function<void()>& handler) {
  busy_ = true;
  handler();
  busy_ = false;
}

int ShellWindow::on_delete_event(GtkWidget*, void*, void* data) {
  auto* self = static_cast<ShellWindow*>(data);
  if (!self->controller_) {
    self->asked_early_ = true;
    return TRUE;
  }
  // A close asked for while a handler waits in a nested loop (the consent
  // dialog) is ignored; the user can close again afterwards.
  if (!self->busy_) {
    self->while_busy([self] { self->controller_->on_close_requested(); });
  }
  return TRUE;  // the window goes away only with the process
}

// The remembered early close, as the window's own close once the loop runs.
int ShellWindow::on_early_close(void* data) {
  on_delete_event(nullptr, nullptr, data);
  return G_SOURCE_REMOVE;
}

}  // namespace kestrova

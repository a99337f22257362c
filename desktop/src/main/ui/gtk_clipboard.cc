#include "main/ui/gtk_clipboard.h"

#include <gtk/gtk.h>

namespace kestrova {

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

}  // namespace kestrova

#include "main/ui/consent_dialog.h"

#include <gtk/gtk.h>

#include "main/shell/consent_text.h"

namespace kestrova {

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

}  // namespace kestrova

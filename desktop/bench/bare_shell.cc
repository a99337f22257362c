// The start-up benchmark's yardstick: a bare WebKitGTK shell with one window
// (Kestrova's size), one web view and one URL. The optional certificate is
// allowed for HOST the way a dev build of Kestrova allows the dev server's.
//
// Usage: bare_webkit_shell URL [CERT_PEM HOST]
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc != 2 && argc != 4) {
    g_printerr("usage: %s URL [CERT_PEM HOST]\n", argv[0]);
    return 2;
  }
  WebKitWebContext* context = webkit_web_context_get_default();
  if (argc == 4) {
    GError* error = nullptr;
    GTlsCertificate* cert = g_tls_certificate_new_from_file(argv[2], &error);
    if (!cert) {
      g_printerr("%s: %s\n", argv[2], error->message);
      return 1;
    }
    webkit_web_context_allow_tls_certificate_for_host(context, cert, argv[3]);
    g_object_unref(cert);
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 760);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  GtkWidget* view = webkit_web_view_new_with_context(context);
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}

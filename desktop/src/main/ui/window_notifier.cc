#include "main/ui/window_notifier.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <memory>

namespace kestrova {
namespace {

// One notice at a time: a newer one replaces the older.
constexpr const char* kNoticeId = "mining-stopped";
constexpr const char* kNoticeService = "org.freedesktop.Notifications";
// Bound for the bus's answer to whether a notification service exists.
constexpr int kServiceCheckMs = 2000;
// GIO's backend may still take the service's answer to a notice for up to
// 25 seconds, and frees its records of sent notices with the application.
constexpr unsigned kOutliveAnswersSeconds = 30;

void present_window(GApplication*, gpointer window) { gtk_window_present(GTK_WINDOW(window)); }

// A notice waiting for the bus to say whether a notification service is
// there; holds its own references.
struct UnrefObject {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct PendingNotice {
  std::unique_ptr<GApplication, UnrefObject> app;
  std::unique_ptr<GNotification, UnrefObject> notice;
};

void ask_bus(GDBusConnection* bus, const char* method, GVariant* args, GAsyncReadyCallback done,
             PendingNotice* pending) {
  g_dbus_connection_call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus", method, args, nullptr, G_DBUS_CALL_FLAGS_NONE,
                         kServiceCheckMs, nullptr, done, pending);
}

// Second question: can the bus start one? No, or no answer: say nothing.
void on_service_started(GObject* bus, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingNotice> pending(static_cast<PendingNotice*>(data));
  g_autoptr(GVariant) started =
      g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr);
  if (!started) return;
  g_application_send_notification(pending->app.get(), kNoticeId, pending->notice.get());
}

// First question: is a notification service running?
void on_owner_checked(GObject* bus, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingNotice> pending(static_cast<PendingNotice*>(data));
  g_autoptr(GVariant) answer =
      g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr);
  if (!answer) return;
  gboolean running = FALSE;
  if (g_variant_is_of_type(answer, G_VARIANT_TYPE("(b)"))) g_variant_get(answer, "(b)", &running);
  if (running) {
    g_application_send_notification(pending->app.get(), kNoticeId, pending->notice.get());
  } else {
    ask_bus(G_DBUS_CONNECTION(bus), "StartServiceByName", g_variant_new("(su)", kNoticeService, 0u),
            on_service_started, pending.release());
  }
}

}  // namespace

WindowNotifier::WindowNotifier(GtkWindow* window) : window_(window) {
  g_autoptr(GApplication) app = g_application_new(kDesktopAppId, G_APPLICATION_NON_UNIQUE);
  if (!g_application_register(app, nullptr, nullptr) || !g_application_get_dbus_connection(app)) {
    return;
  }
  g_signal_connect(app, "activate", G_CALLBACK(present_window), window_);
  // Picking the notification backend asks the bus which desktop service
  // exists, synchronously; do that now rather than in the middle of a tick.
  g_application_withdraw_notification(app, kNoticeId);
  app_ = static_cast<GApplication*>(g_steal_pointer(&app));
}

WindowNotifier::~WindowNotifier() {
  if (!app_) return;
  g_signal_handlers_disconnect_by_data(app_, window_);
  g_timeout_add_seconds_full(G_PRIORITY_LOW, kOutliveAnswersSeconds,
                             [](gpointer) { return G_SOURCE_REMOVE; }, app_, g_object_unref);
}

bool WindowNotifier::window_active() { return gtk_window_is_active(window_); }

void WindowNotifier::notify(MiningEnd end) {
  if (!app_) return;
  g_autoptr(GNotification) notice = g_notification_new(kNoticeTitle);
  g_notification_set_body(notice, notice_body(end).c_str());
  g_autoptr(GIcon) icon = g_themed_icon_new(kDesktopAppId);
  g_notification_set_icon(notice, icon);
  // Sending to a missing service would only end in GIO's warning on the
  // console; ask the bus first, without waiting. The backends, too, send
  // without waiting for the service's answer.
  auto* pending = new PendingNotice;
  pending->app.reset(G_APPLICATION(g_object_ref(app_)));
  pending->notice.reset(static_cast<GNotification*>(g_steal_pointer(&notice)));
  ask_bus(g_application_get_dbus_connection(app_), "NameHasOwner",
          g_variant_new("(s)", kNoticeService), on_owner_checked, pending);
}

}  // namespace kestrova

#include "main/desktop/bus_watch.h"

#include <fcntl.h>
#include <gio/gunixfdlist.h>

#include <memory>

namespace kestrova {
namespace {

// Long enough for a busy service, short enough that a stuck one cannot keep
// its condition's reading pending for long.
constexpr int kCallTimeoutMs = 5000;

struct PendingCall {
  BusWatch::Reply reply;
};

void on_call_done(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingCall> call(static_cast<PendingCall*>(data));
  g_autoptr(GError) error = nullptr;
  g_autoptr(GVariant) reply = g_dbus_proxy_call_finish(G_DBUS_PROXY(source), result, &error);
  // A cancelled call belongs to a dropped watch: nothing of it may run.
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
  call->reply(reply);
}

struct PendingFdCall {
  BusWatch::FdReply reply;
};

// The first descriptor the reply's "h" points at; every other one is closed.
UniqueFd take_fd(GVariant* reply, GUnixFDList* list) {
  if (!reply || !list || !g_variant_is_of_type(reply, G_VARIANT_TYPE("(h)"))) return {};
  gint32 index = -1;
  g_variant_get(reply, "(h)", &index);
  gint count = 0;
  g_autofree gint* fds = g_unix_fd_list_steal_fds(list, &count);
  UniqueFd out;
  for (gint i = 0; i < count; ++i) {
    UniqueFd fd(fds[i]);
    if (i == index) out = std::move(fd);
  }
  // No program the shell starts may keep it (and hold the login manager's lock).
  if (out && ::fcntl(out.get(), F_SETFD, FD_CLOEXEC) != 0) return {};
  return out;
}

void on_fd_call_done(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PendingFdCall> call(static_cast<PendingFdCall*>(data));
  g_autoptr(GError) error = nullptr;
  g_autoptr(GUnixFDList) list = nullptr;
  g_autoptr(GVariant) reply =
      g_dbus_proxy_call_with_unix_fd_list_finish(G_DBUS_PROXY(source), &list, result, &error);
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
  UniqueFd fd = take_fd(reply, list);
  GVariant* answer = fd ? reply : nullptr;
  call->reply(answer, std::move(fd));
}

}  // namespace

BusWatch::BusWatch(GBusType bus, std::string name, std::string path, std::string interface,
                   Changed changed)
    : bus_(bus),
      name_(std::move(name)),
      path_(std::move(path)),
      interface_(std::move(interface)),
      changed_(std::move(changed)),
      cancellable_(g_cancellable_new()) {
  // Never start a service just to ask it: one that is not running has
  // nothing to tell.
  g_dbus_proxy_new_for_bus(bus, G_DBUS_PROXY_FLAGS_DO_NOT_AUTO_START, nullptr, name_.c_str(),
                           path_.c_str(), interface_.c_str(), cancellable_.get(), &on_proxy_ready,
                           this);
}

BusWatch::~BusWatch() {
  g_cancellable_cancel(cancellable_.get());
  if (proxy_) g_signal_handlers_disconnect_by_data(proxy_.get(), this);
}

void BusWatch::on_proxy_ready(GObject*, GAsyncResult* result, gpointer data) {
  g_autoptr(GError) error = nullptr;
  GOwned<GDBusProxy> proxy(g_dbus_proxy_new_for_bus_finish(result, &error));
  if (error) {
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;  // the watch is gone
    auto* self = static_cast<BusWatch*>(data);
    self->starting_ = false;
    self->tell();
    return;
  }
  auto* self = static_cast<BusWatch*>(data);
  self->proxy_ = std::move(proxy);
  self->starting_ = false;
  GDBusProxy* watched = self->proxy_.get();
  // The shared connection ends the process when its bus goes away by
  // default; losing the system bus only makes its conditions unknown.
  if (self->bus_ == G_BUS_TYPE_SYSTEM) {
    g_dbus_connection_set_exit_on_close(g_dbus_proxy_get_connection(watched), FALSE);
  }
  g_dbus_proxy_set_default_timeout(watched, kCallTimeoutMs);
  g_signal_connect(watched, "notify::g-name-owner", G_CALLBACK(&on_owner), self);
  g_signal_connect(watched, "g-properties-changed", G_CALLBACK(&on_properties), self);
  g_signal_connect(watched, "g-signal", G_CALLBACK(&on_signal), self);
  self->tell();
}

void BusWatch::on_owner(GObject*, GParamSpec*, gpointer data) {
  auto* self = static_cast<BusWatch*>(data);
  self->last_signal_.clear();
  self->tell();
}

void BusWatch::on_properties(GDBusProxy*, GVariant*, GStrv, gpointer data) {
  static_cast<BusWatch*>(data)->tell();
}

void BusWatch::on_signal(GDBusProxy*, gchar*, gchar* signal, GVariant* parameters, gpointer data) {
  auto* self = static_cast<BusWatch*>(data);
  self->last_signal_ = signal;
  self->last_parameters_.reset(parameters ? g_variant_ref(parameters) : nullptr);
  self->tell();
}

bool BusWatch::present() const {
  if (!proxy_ || g_dbus_connection_is_closed(g_dbus_proxy_get_connection(proxy_.get()))) {
    return false;
  }
  g_autofree gchar* owner = g_dbus_proxy_get_name_owner(proxy_.get());
  return owner != nullptr;
}

GOwned<GVariant> BusWatch::property(const char* name, const GVariantType* type) const {
  if (!present()) return nullptr;
  GOwned<GVariant> value(g_dbus_proxy_get_cached_property(proxy_.get(), name));
  if (value && !g_variant_is_of_type(value.get(), type)) return nullptr;
  return value;
}

void BusWatch::call(const char* method, GVariant* args, Reply reply) {
  if (!proxy_) {
    // A call that is never made still takes the floating reference.
    g_autoptr(GVariant) dropped = args ? g_variant_ref_sink(args) : nullptr;
    reply(nullptr);
    return;
  }
  g_dbus_proxy_call(proxy_.get(), method, args, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, cancellable_.get(),
                    &on_call_done, new PendingCall{std::move(reply)});
}

void BusWatch::call_for_fd(const char* method, GVariant* args, FdReply reply) {
  if (!proxy_) {
    // A call that is never made still takes the floating reference.
    g_autoptr(GVariant) dropped = args ? g_variant_ref_sink(args) : nullptr;
    reply(nullptr, UniqueFd());
    return;
  }
  g_dbus_proxy_call_with_unix_fd_list(proxy_.get(), method, args, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                      -1, nullptr, cancellable_.get(), &on_fd_call_done,
                                      new PendingFdCall{std::move(reply)});
}

}  // namespace kestrova

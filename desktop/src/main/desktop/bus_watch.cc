#include "main/desktop/bus_watch.h"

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
  GError* error = nullptr;
  GVariant* reply = g_dbus_proxy_call_finish(G_DBUS_PROXY(source), result, &error);
  // A cancelled call belongs to a dropped watch: nothing of it may run.
  if (error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    g_error_free(error);
    return;
  }
  if (error) g_error_free(error);
  call->reply(reply);
  if (reply) g_variant_unref(reply);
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
                           path_.c_str(), interface_.c_str(), cancellable_, &on_proxy_ready, this);
}

BusWatch::~BusWatch() {
  g_cancellable_cancel(cancellable_);
  if (proxy_) {
    g_signal_handlers_disconnect_by_data(proxy_, this);
    g_object_unref(proxy_);
  }
  if (last_parameters_) g_variant_unref(last_parameters_);
  g_object_unref(cancellable_);
}

void BusWatch::on_proxy_ready(GObject*, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  GDBusProxy* proxy = g_dbus_proxy_new_for_bus_finish(result, &error);
  if (error) {
    const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    g_error_free(error);
    if (cancelled) return;  // the watch is gone
    auto* self = static_cast<BusWatch*>(data);
    self->starting_ = false;
    self->changed_();
    return;
  }
  auto* self = static_cast<BusWatch*>(data);
  self->proxy_ = proxy;
  self->starting_ = false;
  // The shared connection ends the process when its bus goes away by
  // default; losing the system bus only makes its conditions unknown.
  if (self->bus_ == G_BUS_TYPE_SYSTEM) {
    g_dbus_connection_set_exit_on_close(g_dbus_proxy_get_connection(proxy), FALSE);
  }
  g_dbus_proxy_set_default_timeout(proxy, kCallTimeoutMs);
  g_signal_connect(proxy, "notify::g-name-owner", G_CALLBACK(&on_owner), self);
  g_signal_connect(proxy, "g-properties-changed", G_CALLBACK(&on_properties), self);
  g_signal_connect(proxy, "g-signal", G_CALLBACK(&on_signal), self);
  self->changed_();
}

void BusWatch::on_owner(GObject*, GParamSpec*, gpointer data) {
  auto* self = static_cast<BusWatch*>(data);
  self->last_signal_.clear();
  self->changed_();
}

void BusWatch::on_properties(GDBusProxy*, GVariant*, GStrv, gpointer data) {
  static_cast<BusWatch*>(data)->changed_();
}

void BusWatch::on_signal(GDBusProxy*, gchar*, gchar* signal, GVariant* parameters, gpointer data) {
  auto* self = static_cast<BusWatch*>(data);
  self->last_signal_ = signal;
  if (self->last_parameters_) g_variant_unref(self->last_parameters_);
  self->last_parameters_ = parameters ? g_variant_ref(parameters) : nullptr;
  self->changed_();
}

bool BusWatch::present() const {
  if (!proxy_ || g_dbus_connection_is_closed(g_dbus_proxy_get_connection(proxy_))) return false;
  gchar* owner = g_dbus_proxy_get_name_owner(proxy_);
  const bool there = owner != nullptr;
  g_free(owner);
  return there;
}

GVariant* BusWatch::property(const char* name, const GVariantType* type) const {
  if (!present()) return nullptr;
  GVariant* value = g_dbus_proxy_get_cached_property(proxy_, name);
  if (value && !g_variant_is_of_type(value, type)) {
    g_variant_unref(value);
    return nullptr;
  }
  return value;
}

void BusWatch::call(const char* method, GVariant* args, Reply reply) {
  if (!proxy_) {
    if (args) g_variant_unref(g_variant_ref_sink(args));
    reply(nullptr);
    return;
  }
  g_dbus_proxy_call(proxy_, method, args, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, cancellable_,
                    &on_call_done, new PendingCall{std::move(reply)});
}

}  // namespace kestrova

// Follows one object of one D-Bus service on the main context, without ever
// waiting for the bus: the connection and the proxy are made asynchronously,
// the proxy follows the service's owner (a service that leaves, or comes back
// under a new owner, is seen) and keeps its properties as the service
// announces them. A closed connection (the bus went away) is a service
// that is not there. `changed`, if given, runs on the main context after
// anything that may change what the owner of the watch reads: the proxy ready
// or failed, the owner, a property, a signal of the service; a reader that
// only reads at its own pace gives none. A missing bus or service is
// simply nothing to read. Dropping the watch cancels what is under way;
// nothing runs for it afterwards.
#pragma once

#include <gio/gio.h>

#include <functional>
#include <string>

#include "platform/glib_owned.h"
#include "platform/unique_fd.h"

namespace kestrova {

class BusWatch {
 public:
  using Changed = std::function<void()>;
  // Replies of call(): the reply's parameters, or nullptr when the call failed.
  using Reply = std::function<void(GVariant* reply)>;

  BusWatch(GBusType bus, std::string name, std::string path, std::string interface,
           Changed changed = {});
  ~BusWatch();
  BusWatch(const BusWatch&) = delete;
  BusWatch& operator=(const BusWatch&) = delete;

  // The service has an owner on the bus now.
  bool present() const;
  // The connection and the proxy are still being made: nothing is known yet,
  // not even whether there is a bus or a service.
  bool starting() const { return starting_; }
  // A property the owner announced, when it has exactly `type`; else empty.
  GOwned<GVariant> property(const char* name, const GVariantType* type) const;
  // The name of the last signal the service sent (for callers that act on
  // one); empty before any.
  const std::string& last_signal() const { return last_signal_; }
  // The parameters of that signal, or nullptr; the watch keeps them.
  GVariant* last_signal_parameters() const { return last_parameters_.get(); }
  // Calls a method of the object asynchronously; `reply` runs on the main
  // context unless the watch is dropped first. A call that takes longer than
  // a few seconds fails.
  void call(const char* method, GVariant* args, Reply reply);
  // As call(), for a method that answers with one descriptor: `reply` gets
  // the reply's parameters and the descriptor (close-on-exec), or nullptr
  // and no descriptor when the call failed or carried none.
  using FdReply = std::function<void(GVariant* reply, UniqueFd fd)>;
  void call_for_fd(const char* method, GVariant* args, FdReply reply);

 private:
  static void on_proxy_ready(GObject* source, GAsyncResult* result, gpointer data);
  static void on_owner(GObject* proxy, GParamSpec* spec, gpointer data);
  static void on_properties(GDBusProxy* proxy, GVariant* changed, GStrv invalidated, gpointer data);
  static void on_signal(GDBusProxy* proxy, gchar* sender, gchar* signal, GVariant* parameters,
                        gpointer data);
  void tell() {
    if (changed_) changed_();
  }

  GBusType bus_;
  std::string name_;
  std::string path_;
  std::string interface_;
  Changed changed_;
  GOwned<GCancellable> cancellable_;
  GOwned<GDBusProxy> proxy_;
  std::string last_signal_;
  GOwned<GVariant> last_parameters_;
  bool starting_ = true;
};

}  // namespace kestrova

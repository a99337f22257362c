#include "main/desktop/busy_watch.h"

namespace kestrova {
namespace {

// The session manager's inhibit flag for "the session is not idle".
constexpr guint32 kInhibitIdle = 8;

Condition from_bool(std::optional<bool> value) {
  if (!value) return Condition::kUnknown;
  return *value ? Condition::kHolds : Condition::kClear;
}

std::optional<bool> boolean_reply(GVariant* reply) {
  if (!reply || !g_variant_is_of_type(reply, G_VARIANT_TYPE("(b)"))) return std::nullopt;
  gboolean value = FALSE;
  g_variant_get(reply, "(b)", &value);
  return value != FALSE;
}

}  // namespace

BusyWatch::BusyWatch()
    : session_manager_(G_BUS_TYPE_SESSION, "org.gnome.SessionManager", "/org/gnome/SessionManager",
                       "org.gnome.SessionManager", [this] { on_session_manager(); }),
      power_inhibit_(G_BUS_TYPE_SESSION, "org.freedesktop.PowerManagement.Inhibit",
                     "/org/freedesktop/PowerManagement/Inhibit",
                     "org.freedesktop.PowerManagement.Inhibit", [this] { on_power_inhibit(); }),
      game_mode_(G_BUS_TYPE_SESSION, "com.feralinteractive.GameMode", "/com/feralinteractive/GameMode",
                 "com.feralinteractive.GameMode") {}

Condition BusyWatch::busy() const {
  Condition session = Condition::kUnknown;
  if (auto actions = session_manager_.property("InhibitedActions", G_VARIANT_TYPE_UINT32)) {
    session =
        (g_variant_get_uint32(actions.get()) & kInhibitIdle) ? Condition::kHolds : Condition::kClear;
  } else if (session_manager_.present()) {
    session = from_bool(session_asked_.answer);
  }
  Condition inhibit =
      power_inhibit_.present() ? from_bool(inhibit_asked_.answer) : Condition::kUnknown;
  Condition game = Condition::kUnknown;
  if (auto clients = game_mode_.property("ClientCount", G_VARIANT_TYPE_INT32)) {
    game = g_variant_get_int32(clients.get()) > 0 ? Condition::kHolds : Condition::kClear;
  }
  return any_of({session, inhibit, game});
}

// A session manager without the InhibitedActions property is asked with
// IsInhibited whenever it appears or adds or removes an inhibitor.
void BusyWatch::on_session_manager() {
  if (!session_manager_.present()) {
    session_asked_.answer.reset();
  } else if (session_manager_.property("InhibitedActions", G_VARIANT_TYPE_UINT32)) {
    // The property says it all; nothing to ask.
  } else {
    ask(session_asked_, session_manager_, "IsInhibited",
        [] { return g_variant_new("(u)", kInhibitIdle); });
  }
}

// HasInhibitChanged carries the new answer; anything else (the service
// appearing, a new owner) asks HasInhibit again.
void BusyWatch::on_power_inhibit() {
  if (!power_inhibit_.present()) {
    inhibit_asked_.answer.reset();
  } else if (power_inhibit_.last_signal() == "HasInhibitChanged") {
    inhibit_asked_.answer = boolean_reply(power_inhibit_.last_signal_parameters());
  } else {
    ask(inhibit_asked_, power_inhibit_, "HasInhibit", nullptr);
  }
}

void BusyWatch::ask(Asked& asked, BusWatch& watch, const char* method, GVariant* (*args)()) {
  if (asked.in_flight) {
    asked.again = true;
    return;
  }
  asked.in_flight = true;
  // The reply never runs once the watch is dropped, and both live in this.
  watch.call(method, args ? args() : nullptr, [this, &asked, &watch, method, args](GVariant* reply) {
    asked.in_flight = false;
    asked.answer = boolean_reply(reply);
    if (asked.again) {
      asked.again = false;
      if (watch.present()) ask(asked, watch, method, args);
    }
  });
}

}  // namespace kestrova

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

BusyWatch::BusyWatch(std::function<void()> changed)
    : changed_(std::move(changed)),
      session_manager_(G_BUS_TYPE_SESSION, "org.gnome.SessionManager", "/org/gnome/SessionManager",
                       "org.gnome.SessionManager", [this] { on_session_manager(); }),
      power_inhibit_(G_BUS_TYPE_SESSION, "org.freedesktop.PowerManagement.Inhibit",
                     "/org/freedesktop/PowerManagement/Inhibit",
                     "org.freedesktop.PowerManagement.Inhibit", [this] { on_power_inhibit(); }),
      game_mode_(G_BUS_TYPE_SESSION, "com.feralinteractive.GameMode", "/com/feralinteractive/GameMode",
                 "com.feralinteractive.GameMode", [this] { told(); }) {}

Condition BusyWatch::busy() const {
  Condition session = Condition::kUnknown;
  if (GVariant* actions = session_manager_.property("InhibitedActions", G_VARIANT_TYPE_UINT32)) {
    session = (g_variant_get_uint32(actions) & kInhibitIdle) ? Condition::kHolds : Condition::kClear;
    g_variant_unref(actions);
  } else if (session_manager_.present()) {
    session = from_bool(session_asked_.answer);
  }
  Condition inhibit =
      power_inhibit_.present() ? from_bool(inhibit_asked_.answer) : Condition::kUnknown;
  Condition game = Condition::kUnknown;
  if (GVariant* clients = game_mode_.property("ClientCount", G_VARIANT_TYPE_INT32)) {
    game = g_variant_get_int32(clients) > 0 ? Condition::kHolds : Condition::kClear;
    g_variant_unref(clients);
  }
  return any_of({session, inhibit, game});
}

void BusyWatch::told() {
  if (changed_) changed_();
}

// A session manager without the InhibitedActions property is asked with
// IsInhibited whenever it appears or adds or removes an inhibitor.
void BusyWatch::on_session_manager() {
  if (!session_manager_.present()) {
    session_asked_.answer.reset();
  } else if (GVariant* actions =
                 session_manager_.property("InhibitedActions", G_VARIANT_TYPE_UINT32)) {
    g_variant_unref(actions);
  } else {
    ask_session_manager();
  }
  told();
}

void BusyWatch::ask_session_manager() {
  if (session_asked_.in_flight) {
    session_asked_.again = true;
    return;
  }
  session_asked_.in_flight = true;
  session_manager_.call("IsInhibited", g_variant_new("(u)", kInhibitIdle), [this](GVariant* reply) {
    session_asked_.in_flight = false;
    session_asked_.answer = boolean_reply(reply);
    if (session_asked_.again) {
      session_asked_.again = false;
      if (session_manager_.present()) ask_session_manager();
    }
    told();
  });
}

// HasInhibitChanged carries the new answer; anything else (the service
// appearing, a new owner) asks HasInhibit again.
void BusyWatch::on_power_inhibit() {
  if (!power_inhibit_.present()) {
    inhibit_asked_.answer.reset();
  } else if (power_inhibit_.last_signal() == "HasInhibitChanged") {
    GVariant* parameters = power_inhibit_.last_signal_parameters();
    inhibit_asked_.answer = boolean_reply(parameters);
  } else {
    ask_power_inhibit();
  }
  told();
}

void BusyWatch::ask_power_inhibit() {
  if (inhibit_asked_.in_flight) {
    inhibit_asked_.again = true;
    return;
  }
  inhibit_asked_.in_flight = true;
  power_inhibit_.call("HasInhibit", nullptr, [this](GVariant* reply) {
    inhibit_asked_.in_flight = false;
    inhibit_asked_.answer = boolean_reply(reply);
    if (inhibit_asked_.again) {
      inhibit_asked_.again = false;
      if (power_inhibit_.present()) ask_power_inhibit();
    }
    told();
  });
}

}  // namespace kestrova

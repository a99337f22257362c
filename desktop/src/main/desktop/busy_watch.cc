#include "main/desktop/busy_watch.h"

namespace kestrova {
namespace {

// The session manager's inhibit flag for "the session is not idle".
constexpr guint32 kInhibitIdle = 8;

std::optional<bool> boolean_reply(GVariant* reply) {
  if (!reply || !g_variant_is_of_type(reply, G_VARIANT_TYPE("(b)"))) return std::nullopt;
  gboolean value = FALSE;
  g_variant_get(reply, "(b)", &value);
  return value != FALSE;
}

constexpr const char* kInhibitPath = "/org/freedesktop/PowerManagement/Inhibit";
constexpr const char* kInhibitInterface = "org.freedesktop.PowerManagement.Inhibit";

}  // namespace

BusyWatch::PowerInhibit::PowerInhibit(const char* name, std::function<void()> changed)
    : watch(G_BUS_TYPE_SESSION, name, kInhibitPath, kInhibitInterface, std::move(changed)) {}

BusyWatch::BusyWatch(std::function<void()> changed)
    : changed_(std::move(changed)),
      session_manager_(G_BUS_TYPE_SESSION, "org.gnome.SessionManager", "/org/gnome/SessionManager",
                       "org.gnome.SessionManager", [this] { on_session_manager(); }),
      power_management_("org.freedesktop.PowerManagement",
                        [this] { on_power_inhibit(power_management_); }),
      power_inhibit_("org.freedesktop.PowerManagement.Inhibit",
                     [this] { on_power_inhibit(power_inhibit_); }),
      game_mode_(G_BUS_TYPE_SESSION, "com.feralinteractive.GameMode", "/com/feralinteractive/GameMode",
                 "com.feralinteractive.GameMode", [this] { told(); }) {}

// What a service asked by a method call says now: its last answer; pending
// while it is still being reached or asked; unknown when it is not there or
// its answer could not be read.
Condition BusyWatch::reading(const BusWatch& watch, const Asked& asked) {
  if (watch.starting()) return Condition::kPending;
  if (!watch.present()) return Condition::kUnknown;
  if (asked.answer) return *asked.answer ? Condition::kHolds : Condition::kClear;
  return asked.in_flight ? Condition::kPending : Condition::kUnknown;
}

Condition BusyWatch::busy() const {
  Condition session = reading(session_manager_, session_asked_);
  if (GVariant* actions = session_manager_.property("InhibitedActions", G_VARIANT_TYPE_UINT32)) {
    session = (g_variant_get_uint32(actions) & kInhibitIdle) ? Condition::kHolds : Condition::kClear;
    g_variant_unref(actions);
  }
  Condition game = game_mode_.starting() ? Condition::kPending : Condition::kUnknown;
  if (GVariant* clients = game_mode_.property("ClientCount", G_VARIANT_TYPE_INT32)) {
    game = g_variant_get_int32(clients) > 0 ? Condition::kHolds : Condition::kClear;
    g_variant_unref(clients);
  }
  return any_of({session, reading(power_management_.watch, power_management_.asked),
                 reading(power_inhibit_.watch, power_inhibit_.asked), game});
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
void BusyWatch::on_power_inhibit(PowerInhibit& inhibit) {
  if (!inhibit.watch.present()) {
    inhibit.asked.answer.reset();
  } else if (inhibit.watch.last_signal() == "HasInhibitChanged") {
    inhibit.asked.answer = boolean_reply(inhibit.watch.last_signal_parameters());
  } else {
    ask_power_inhibit(inhibit);
  }
  told();
}

void BusyWatch::ask_power_inhibit(PowerInhibit& inhibit) {
  if (inhibit.asked.in_flight) {
    inhibit.asked.again = true;
    return;
  }
  inhibit.asked.in_flight = true;
  inhibit.watch.call("HasInhibit", nullptr, [this, &inhibit](GVariant* reply) {
    inhibit.asked.in_flight = false;
    inhibit.asked.answer = boolean_reply(reply);
    if (inhibit.asked.again) {
      inhibit.asked.again = false;
      if (inhibit.watch.present()) ask_power_inhibit(inhibit);
    }
    told();
  });
}

}  // namespace kestrova

#include "main/desktop/sleep_watch.h"

namespace kestrova {

SleepWatch::SleepWatch(std::function<void(const std::string&)> console)
    : console_(std::move(console)),
      login_(G_BUS_TYPE_SYSTEM, "org.freedesktop.login1", "/org/freedesktop/login1",
             "org.freedesktop.login1.Manager", [this] { on_changed(); }) {}

Condition SleepWatch::sleep() const {
  if (!login_.present()) return Condition::kUnknown;
  return sleeping_ ? Condition::kHolds : Condition::kClear;
}

void SleepWatch::on_changed() {
  if (!login_.present()) {
    // A login manager that left cannot wait for anyone; one that comes
    // back is asked again.
    sleeping_ = false;
    inhibitor_.reset();
    refused_ = false;
    return;
  }
  if (login_.last_signal() == "PrepareForSleep") {
    GVariant* parameters = login_.last_signal_parameters();
    if (parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) {
      gboolean starting = FALSE;
      g_variant_get(parameters, "(b)", &starting);
      sleeping_ = starting != FALSE;
    }
  }
  // The inhibitor is let go only after a step has stopped the worker.
}

void SleepWatch::worker_running(bool running) {
  if (!running) refused_ = false;
  running_ = running;
  follow();
}

void SleepWatch::follow() {
  const bool wanted = running_ && !sleeping_ && login_.present();
  if (!wanted) {
    inhibitor_.reset();
    return;
  }
  if (inhibitor_ || asking_ || refused_) return;
  asking_ = true;
  login_.call_for_fd(
      "Inhibit",
      g_variant_new("(ssss)", "sleep", "Kestrova", "Stopping the miner before sleep", "delay"),
      [this](GVariant* reply, UniqueFd fd) {
        asking_ = false;
        if (!reply) {
          refused_ = true;
          if (!told_ && console_) {
            console_("Kestrova schedule: the login manager refused to wait for the miner to stop "
                     "before sleep\n");
          }
          told_ = true;
          return;
        }
        inhibitor_ = std::move(fd);
        // Dropped at once when the worker stopped or a sleep began meanwhile.
        follow();
      });
}

}  // namespace kestrova

#include "main/shell/close_path.h"

namespace kestrova {

std::string unconfirmed_close_line(const Error& stop_error) {
  return "Kestrova close: Closed without confirming that the miner stopped: " +
         stop_error.full_with_path() + "\n";
}

bool ClosePath::on_close_requested() {
  // A refusal counts only while the worker it was about is still held.
  if (!session_.stop_unconfirmed()) close_refused_ = false;
  Status stopped = session_.stop();
  if (!stopped.ok() && !close_refused_) {
    close_refused_ = true;
    world_.page.stop_failed();
    notify_if_away(world_.notifier, MiningEnd::kStopNotConfirmed);
    return false;
  }
  if (!stopped.ok()) {
    // Asked twice: a member that even SIGKILL cannot end yet never holds the
    // window for good; the kill already sent ends it once it can. Nothing is
    // installed while part of the old session may still run.
    world_.errors.line(unconfirmed_close_line(stopped.error()));
    world_.loop.quit();
    return true;
  }
  if (auto dir = updates_.take_ready_update()) world_.installer.install(*dir);
  world_.loop.quit();
  return true;
}

}  // namespace kestrova

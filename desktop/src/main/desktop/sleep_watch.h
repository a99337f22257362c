// The PC's sleep as the scheduler sees it, from the login manager on the
// system bus. While a worker runs, a delay inhibitor is held (its descriptor
// owned here), so the login manager waits for the worker to be stopped
// before the PC sleeps: PrepareForSleep(true) makes the condition hold, the
// scheduler stops the worker with confirmation, and the step after that
// lets the inhibitor go. PrepareForSleep(false) clears the condition (the
// scheduler's resume delay gives the driver its moment) and the inhibitor
// is taken again when a worker runs again. No login manager: unknown, no
// inhibitor; one that refuses the inhibitor: one console line per process
// and nothing else changes. Runs on the main context only.
#pragma once

#include <functional>
#include <string>

#include "main/desktop/bus_watch.h"
#include "platform/unique_fd.h"
#include "schedule/pause_conditions.h"

namespace kestrova {

class SleepWatch {
 public:
  // `console` gets the one line written when the inhibitor is refused.
  explicit SleepWatch(std::function<void(const std::string&)> console);
  SleepWatch(const SleepWatch&) = delete;
  SleepWatch& operator=(const SleepWatch&) = delete;

  // Holds from PrepareForSleep(true) until PrepareForSleep(false); unknown
  // without a login manager.
  Condition sleep() const;
  // After every scheduler step: whether a worker runs now. The inhibitor is
  // held exactly while one runs and no sleep is under way.
  void worker_running(bool running);
  // An inhibitor's descriptor is held now.
  bool holding() const { return inhibitor_.valid(); }

 private:
  void on_changed();
  void follow();

  std::function<void(const std::string&)> console_;
  BusWatch login_;
  UniqueFd inhibitor_;
  bool sleeping_ = false;
  bool running_ = false;
  bool asking_ = false;   // an Inhibit call is under way
  bool refused_ = false;  // this worker's run was refused an inhibitor
  bool told_ = false;     // the console line was written
};

}  // namespace kestrova

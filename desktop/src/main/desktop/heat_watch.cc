#include "main/desktop/heat_watch.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

namespace kestrova {

using Clock = std::chrono::steady_clock;

// What the thread and the watch share; the thread keeps it alive for as
// long as it runs, which may be after the watch is gone.
struct HeatWatch::Shared {
  std::string library;
  HeatTiming timing;
  std::mutex lock;
  std::condition_variable wake;
  bool wanted = false;
  bool quit = false;
  std::optional<bool> readable;
  std::optional<std::pair<Clock::time_point, HeatReading>> last;

  void run() {
    std::unique_ptr<CardSensors> sensors = CardSensors::open(library);
    std::unique_lock guard(lock);
    readable = sensors != nullptr;
    if (!sensors) return;
    Clock::time_point next_read{};
    bool started = false;
    while (true) {
      if (!wanted && started) {
        guard.unlock();
        sensors->stop();
        guard.lock();
        started = false;
      }
      wake.wait(guard, [&] { return wanted || quit; });
      if (quit) break;
      // At most one read a period, however often reading is switched on.
      if (wake.wait_until(guard, next_read, [&] { return !wanted || quit; })) continue;
      next_read = Clock::now() + timing.period;
      guard.unlock();
      const HeatReading reading = heat_reading(sensors->read());
      guard.lock();
      started = true;
      if (wanted) last.emplace(Clock::now(), reading);
    }
    guard.unlock();
    sensors.reset();
  }
};

HeatWatch::HeatWatch(std::string library, HeatTiming timing)
    : shared_(std::make_shared<Shared>()) {
  shared_->library = std::move(library);
  shared_->timing = timing;
  try {
    std::thread([shared = shared_] { shared->run(); }).detach();
  } catch (const std::system_error&) {
    // No thread, no sensors: temperatures are unknown, which never pauses.
    shared_->readable = false;
  }
}

HeatWatch::~HeatWatch() {
  std::lock_guard guard(shared_->lock);
  shared_->quit = true;
  shared_->wake.notify_all();
}

void HeatWatch::set_reading(bool on) {
  std::lock_guard guard(shared_->lock);
  if (shared_->wanted == on) return;
  shared_->wanted = on;
  // A reading from an earlier session says nothing about this one.
  shared_->last.reset();
  shared_->wake.notify_all();
}

std::optional<bool> HeatWatch::readable() const {
  std::lock_guard guard(shared_->lock);
  return shared_->readable;
}

HeatReading HeatWatch::reading() const {
  std::lock_guard guard(shared_->lock);
  if (!shared_->wanted || !shared_->last) return {};
  if (Clock::now() - shared_->last->first > shared_->timing.stale_after) return {};
  return shared_->last->second;
}

}  // namespace kestrova

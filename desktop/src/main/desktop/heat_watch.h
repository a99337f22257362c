// The graphics cards' temperatures as the scheduler reads them. A thread of
// its own opens the management library once (so the panel can tell whether
// this PC reports temperatures at all) and then reads the cards only while
// mining is wanted, at most once a period; while it is not, the thread
// sleeps without a wake-up and the library is shut down. The main thread
// only flips the wish and reads the last result, never waiting for the
// library: a call that hangs leaves its reading to go stale, and a stale
// reading is unknown, as is a card whose reading failed.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "main/desktop/card_sensors.h"
#include "schedule/card_heat.h"

namespace kestrova {

struct HeatTiming {
  std::chrono::milliseconds period{5000};        // from one read to the next
  std::chrono::milliseconds stale_after{15000};  // a reading older than this is unknown
};

class HeatWatch {
 public:
  explicit HeatWatch(std::string library = kManagementLibrary, HeatTiming timing = {});
  // Tells the thread to end; one stuck in the library ends when it returns.
  ~HeatWatch();
  HeatWatch(const HeatWatch&) = delete;
  HeatWatch& operator=(const HeatWatch&) = delete;

  // Whether the cards are to be read (a mining session exists).
  void set_reading(bool on);
  // The library was found and has the entry points; nothing until the
  // thread has looked.
  std::optional<bool> readable() const;
  // The latest reading while reading is on and it is fresh; else unknown.
  HeatReading reading() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace kestrova

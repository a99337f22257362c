// The graphics cards' core temperatures and slowdown thresholds through the
// NVIDIA management library, opened at run time: nothing links against it,
// and a PC without it (or with a library that lacks the entry points used
// here) simply has no sensors. Every call into the library may block for
// as long as the driver likes, so none of this runs on the main thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "schedule/card_heat.h"

namespace kestrova {

// The library's name as the dynamic loader searches for it.
inline constexpr const char* kManagementLibrary = "libnvidia-ml.so.1";
// More cards than this in one PC is a library answering nonsense.
inline constexpr unsigned kMaxCards = 64;

class CardSensors {
 public:
  // Opens `library` (a name the loader searches for, or a path); nothing
  // when it is missing or lacks an entry point it needs.
  static std::unique_ptr<CardSensors> open(const std::string& library = kManagementLibrary);
  ~CardSensors();
  CardSensors(const CardSensors&) = delete;
  CardSensors& operator=(const CardSensors&) = delete;

  // Every card the library reports, each with what could be read of it;
  // the library is initialised first when it is not. Empty when it cannot
  // be initialised or cannot count its cards (and initialising is tried
  // again at the next read).
  std::vector<CardTemperature> read();
  // Lets the library go until the next read.
  void stop();

 private:
  struct Api;
  CardSensors(void* handle, std::unique_ptr<Api> api);

  void* handle_;
  std::unique_ptr<Api> api_;
  bool started_ = false;
};

}  // namespace kestrova

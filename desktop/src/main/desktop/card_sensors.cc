#include "main/desktop/card_sensors.h"

#include <dlfcn.h>

#include <algorithm>

namespace kestrova {
namespace {

// The library's C interface as its public documentation describes it: every
// call returns a status (0 is success), a device is an opaque pointer.
using Status = int;
using Device = void*;
constexpr Status kSuccess = 0;
constexpr int kGpuSensor = 0;          // the core temperature sensor
constexpr int kSlowdownThreshold = 1;  // where the card begins to slow itself down

using InitFn = Status (*)();
using CountFn = Status (*)(unsigned*);
using HandleFn = Status (*)(unsigned, Device*);
using TemperatureFn = Status (*)(Device, int, unsigned*);
using ThresholdFn = Status (*)(Device, int, unsigned*);
using ShutdownFn = Status (*)();

template <typename Fn>
Fn symbol(void* handle, const char* name) {
  return reinterpret_cast<Fn>(::dlsym(handle, name));
}

}  // namespace

struct CardSensors::Api {
  InitFn init;
  CountFn count;
  HandleFn handle;
  TemperatureFn temperature;
  ThresholdFn threshold;  // may be missing: the fixed limit applies
  ShutdownFn shutdown;
};

std::unique_ptr<CardSensors> CardSensors::open(const std::string& library) {
  void* handle = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return nullptr;
  auto api = std::make_unique<Api>(Api{
      symbol<InitFn>(handle, "nvmlInit_v2"),
      symbol<CountFn>(handle, "nvmlDeviceGetCount_v2"),
      symbol<HandleFn>(handle, "nvmlDeviceGetHandleByIndex_v2"),
      symbol<TemperatureFn>(handle, "nvmlDeviceGetTemperature"),
      symbol<ThresholdFn>(handle, "nvmlDeviceGetTemperatureThreshold"),
      symbol<ShutdownFn>(handle, "nvmlShutdown"),
  });
  if (!api->init || !api->count || !api->handle || !api->temperature || !api->shutdown) {
    ::dlclose(handle);
    return nullptr;
  }
  return std::unique_ptr<CardSensors>(new CardSensors(handle, std::move(api)));
}

CardSensors::CardSensors(void* handle, std::unique_ptr<Api> api)
    : handle_(handle), api_(std::move(api)) {}

CardSensors::~CardSensors() {
  stop();
  ::dlclose(handle_);
}

std::vector<CardTemperature> CardSensors::read() {
  if (!started_) started_ = api_->init() == kSuccess;
  if (!started_) return {};
  unsigned count = 0;
  if (api_->count(&count) != kSuccess) return {};
  std::vector<CardTemperature> cards(std::min(count, kMaxCards));
  for (unsigned i = 0; i < cards.size(); ++i) {
    Device device = nullptr;
    if (api_->handle(i, &device) != kSuccess) continue;
    unsigned value = 0;
    if (api_->temperature(device, kGpuSensor, &value) == kSuccess) cards[i].celsius = value;
    value = 0;
    if (api_->threshold && api_->threshold(device, kSlowdownThreshold, &value) == kSuccess) {
      cards[i].slowdown = value;
    }
  }
  return cards;
}

void CardSensors::stop() {
  if (started_) api_->shutdown();
  started_ = false;
}

}  // namespace kestrova

// A stand-in for the NVIDIA management library, built by the tests as
// libnvidia-ml.so.1 and found only by the program under test (through its
// library path) or a test that opens it by path. It keeps the library's
// contract as documented: a reference-counted init and shutdown, every other
// call failing before init, statuses for bad arguments, handles valid only
// for indices below the count. What it reports comes from the text file
// named by STAND_IN_NVML_CARDS, read afresh at every call, one card a line:
//   "<celsius> [<slowdown threshold>]"   a card ("-" or nothing: no threshold)
//   "fail"                              a card whose readings fail
// and, on lines of their own, faults:
//   "init-fails"   init fails       "count <n>"   reports n cards
//   "hang"         reading a temperature blocks while the file says so
// Each init, shutdown and count (once per reading of the cards) is appended
// to the file named by STAND_IN_NVML_LOG, with the monotonic time in ms.
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kSuccess = 0;
constexpr int kUninitialized = 1;
constexpr int kInvalidArgument = 2;
constexpr int kNotSupported = 3;
constexpr int kUnknownError = 999;
constexpr unsigned kMaxHandles = 16;

struct Card {
  bool fails = false;
  unsigned celsius = 0;
  bool has_slowdown = false;
  unsigned slowdown = 0;
};

struct Setup {
  std::vector<Card> cards;
  bool init_fails = false;
  bool hang = false;
  long count = -1;  // as reported, when given
};

struct Device {
  unsigned index;
};

std::mutex lock;
int inits = 0;
Device devices[kMaxHandles];

Setup read_setup() {
  Setup setup;
  const char* path = std::getenv("STAND_IN_NVML_CARDS");
  if (!path) return setup;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string first, second;
    words >> first >> second;
    if (first.empty()) continue;
    if (first == "init-fails") {
      setup.init_fails = true;
    } else if (first == "hang") {
      setup.hang = true;
    } else if (first == "count") {
      setup.count = std::strtol(second.c_str(), nullptr, 10);
    } else if (first == "fail") {
      setup.cards.push_back(Card{true});
    } else {
      Card card;
      card.celsius = static_cast<unsigned>(std::strtoul(first.c_str(), nullptr, 10));
      if (!second.empty() && second != "-") {
        card.has_slowdown = true;
        card.slowdown = static_cast<unsigned>(std::strtoul(second.c_str(), nullptr, 10));
      }
      setup.cards.push_back(card);
    }
  }
  return setup;
}

void log(const char* what) {
  const char* path = std::getenv("STAND_IN_NVML_LOG");
  if (!path) return;
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  if (FILE* out = std::fopen(path, "a")) {
    std::fprintf(out, "%s %lld\n", what,
                 static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000);
    std::fclose(out);
  }
}

unsigned reported_count(const Setup& setup) {
  return setup.count >= 0 ? static_cast<unsigned>(setup.count)
                          : static_cast<unsigned>(setup.cards.size());
}

// The card behind a handle, when the handle is one of ours and the card is there.
const Card* card_of(const Setup& setup, void* handle) {
  for (const Device& device : devices) {
    if (&device == handle) {
      return device.index < setup.cards.size() ? &setup.cards[device.index] : nullptr;
    }
  }
  return nullptr;
}

}  // namespace

extern "C" {

__attribute__((visibility("default"))) int nvmlInit_v2() {
  std::lock_guard guard(lock);
  log("init");
  if (read_setup().init_fails) return kUnknownError;
  ++inits;
  return kSuccess;
}

__attribute__((visibility("default"))) int nvmlShutdown() {
  std::lock_guard guard(lock);
  if (inits == 0) return kUninitialized;
  log("shutdown");
  --inits;
  return kSuccess;
}

__attribute__((visibility("default"))) int nvmlDeviceGetCount_v2(unsigned* count) {
  std::lock_guard guard(lock);
  if (inits == 0) return kUninitialized;
  if (!count) return kInvalidArgument;
  log("count");
  *count = reported_count(read_setup());
  return kSuccess;
}

__attribute__((visibility("default"))) int nvmlDeviceGetHandleByIndex_v2(unsigned index,
                                                                         void** device) {
  std::lock_guard guard(lock);
  if (inits == 0) return kUninitialized;
  if (!device || index >= kMaxHandles || index >= reported_count(read_setup())) {
    return kInvalidArgument;
  }
  devices[index].index = index;
  *device = &devices[index];
  return kSuccess;
}

__attribute__((visibility("default"))) int nvmlDeviceGetTemperature(void* device, int sensor,
                                                                    unsigned* celsius) {
  Setup setup;
  {
    std::lock_guard guard(lock);
    if (inits == 0) return kUninitialized;
    setup = read_setup();
  }
  while (setup.hang) {
    ::usleep(50 * 1000);
    std::lock_guard guard(lock);
    setup = read_setup();
  }
  std::lock_guard guard(lock);
  if (!celsius || sensor != 0) return kInvalidArgument;
  const Card* card = card_of(setup, device);
  if (!card) return kInvalidArgument;
  if (card->fails) return kUnknownError;
  *celsius = card->celsius;
  return kSuccess;
}

__attribute__((visibility("default"))) int nvmlDeviceGetTemperatureThreshold(void* device,
                                                                             int type,
                                                                             unsigned* celsius) {
  std::lock_guard guard(lock);
  if (inits == 0) return kUninitialized;
  if (!celsius) return kInvalidArgument;
  const Setup setup = read_setup();
  const Card* card = card_of(setup, device);
  if (!card) return kInvalidArgument;
  if (card->fails) return kUnknownError;
  if (type != 1 || !card->has_slowdown) return kNotSupported;
  *celsius = card->slowdown;
  return kSuccess;
}

}  // extern "C"

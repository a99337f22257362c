// IdleState: what the desktop last told about the user's activity, kept in
// one 64-bit word so the idle monitor thread can publish it and any thread
// can read it without a lock (a reader sees the old or the new value whole).
//
// Encoding: 0 none, 1 unlocked, 2 locked, 3 + seconds for input idle time.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

namespace kestrova {

enum class IdleKind : std::uint8_t {
  kNone,      // nothing could be learned
  kUnlocked,  // screen lock known, not locked
  kLocked,    // screen locked
  kInput,     // seconds since the last keyboard or mouse input known
};

struct IdleReading {
  IdleKind kind = IdleKind::kNone;
  std::uint64_t seconds = 0;  // only for kInput

  static IdleReading none() { return {}; }
  static IdleReading unlocked() { return {IdleKind::kUnlocked, 0}; }
  static IdleReading locked() { return {IdleKind::kLocked, 0}; }
  static IdleReading input(std::uint64_t seconds) { return {IdleKind::kInput, seconds}; }
  bool operator==(const IdleReading&) const = default;
};

// Seconds above the largest encodable value are clamped.
std::uint64_t encode_idle(IdleReading reading);
IdleReading decode_idle(std::uint64_t word);

// The state object's "idle": "input", "lock" (either lock case) or "none".
std::string_view idle_kind_name(IdleReading reading);

class IdleState {
 public:
  IdleReading load() const { return decode_idle(word_.load(std::memory_order_relaxed)); }
  void store(IdleReading reading) { word_.store(encode_idle(reading), std::memory_order_relaxed); }

 private:
  std::atomic<std::uint64_t> word_{0};
};

// The process's one IdleState (starts as none); lives until the process ends,
// so the detached monitor thread may keep writing it.
IdleState& process_idle_state();

}  // namespace kestrova

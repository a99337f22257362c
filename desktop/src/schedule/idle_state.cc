#include "schedule/idle_state.h"

#include <limits>

namespace kestrova {

std::uint64_t encode_idle(IdleReading reading) {
  switch (reading.kind) {
    case IdleKind::kNone: return 0;
    case IdleKind::kUnlocked: return 1;
    case IdleKind::kLocked: return 2;
    case IdleKind::kInput: {
      constexpr std::uint64_t kMaxSeconds = std::numeric_limits<std::uint64_t>::max() - 3;
      return 3 + (reading.seconds > kMaxSeconds ? kMaxSeconds : reading.seconds);
    }
  }
  return 0;
}

IdleReading decode_idle(std::uint64_t word) {
  switch (word) {
    case 0: return IdleReading::none();
    case 1: return IdleReading::unlocked();
    case 2: return IdleReading::locked();
    default: return IdleReading::input(word - 3);
  }
}

std::string_view idle_kind_name(IdleReading reading) {
  switch (reading.kind) {
    case IdleKind::kInput: return "input";
    case IdleKind::kUnlocked:
    case IdleKind::kLocked: return "lock";
    case IdleKind::kNone: break;
  }
  return "none";
}

IdleState& process_idle_state() {
  // Never destroyed: the detached monitor thread may still write it while the
  // process exits.
  static IdleState* const state = new IdleState();
  return *state;
}

}  // namespace kestrova

// The /proc stat line parser on any text: never crashes; an accepted line has
// a non-empty state without white space, and the same fields come back when
// the text before the last ")" is replaced.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/proc_table.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto stat = kestrova::parse_proc_stat(text);
  if (!stat) return 0;
  if (stat->state.empty()) std::abort();
  for (char c : stat->state)
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') std::abort();
  std::string other = "1 (x) 2 3)" + std::string(text.substr(text.rfind(')') + 1));
  auto again = kestrova::parse_proc_stat(other);
  if (!again || again->state != stat->state || again->pgrp != stat->pgrp ||
      again->ppid != stat->ppid || again->start_time != stat->start_time) std::abort();
  return 0;
}

#include "miner/worker_name.h"

namespace kestrova {

bool valid_worker_name(std::string_view name) {
  if (name.size() < 3 || name.size() > 20) return false;
  for (char c : name) {
    bool ok = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace kestrova

#include "schedule/schedule_line.h"

namespace kestrova {

std::string schedule_step_line(const Error& error) {
  return "Kestrova schedule: " + error.full_without_path() + "\n";
}

std::string pause_rules_line(const Error& error) {
  return "Kestrova schedule: " + error.full_with_path() + "\n";
}

}  // namespace kestrova

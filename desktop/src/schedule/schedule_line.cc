#include "schedule/schedule_line.h"

namespace kestrova {

std::string schedule_error_line(const Error& error) {
  return "Kestrova schedule: " + error.full() + "\n";
}

}  // namespace kestrova

// The schedule's console line: how a failed scheduler step, or a pause-rules
// file that could not be read, is told on standard error. One line, with the
// error's full form, so every schedule failure reads the same.
#pragma once

#include <string>

#include "platform/error.h"

namespace kestrova {

// "Kestrova schedule: {full}\n".
std::string schedule_error_line(const Error& error);

}  // namespace kestrova

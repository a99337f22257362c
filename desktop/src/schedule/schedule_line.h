// The schedule's console lines on standard error, one line each. A failed
// scheduler step is told as its error is worded, causes and all, and never
// a file's path; a pause-rules file that could not be read at the shell's
// start-up also names the file the system refused.
#pragma once

#include <string>

#include "platform/error.h"

namespace kestrova {

// "Kestrova schedule: {full form without path}\n".
std::string schedule_step_line(const Error& error);
// "Kestrova schedule: {full form with path}\n".
std::string pause_rules_line(const Error& error);

}  // namespace kestrova

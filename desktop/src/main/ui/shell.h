// The desktop-shell launch mode: one window with the dashboard.
#pragma once

#include "platform/error.h"

namespace kestrova {

// Returns an error for start-up failures, success when another instance is
// running; otherwise never returns (closing the window ends the process).
Status run_shell(int argc, char** argv);

}  // namespace kestrova

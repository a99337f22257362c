// The desktop-shell launch mode: one window with the dashboard.
#pragma once

#include <string>

#include "platform/error.h"

namespace kestrova {

// Returns an error for start-up failures, success when another instance is
// running or once the window's close has ended the loop. The idle monitor
// and update checker threads are still running then, so the caller ends the
// process at once. `pci_devices_dir` is the graphics-card scan's folder.
Status run_shell(int argc, char** argv, const std::string& pci_devices_dir);

}  // namespace kestrova

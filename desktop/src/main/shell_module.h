// The shell launch mode lives in a module of its own, the only part of the
// program that links GTK, WebKit and X: the executable loads it for that mode
// alone, so the other modes (the worker above all, which lasts a whole
// mining session) map none of those libraries.
//
// The module is lib/kestrova/shell/kestrova-shell.so beside the executable's
// bin directory, in a build as in an installed tree. It is loaded only from a
// safe place (platform/safe_path: nobody but root and the user can have
// written it or any folder above it), from the very file that was checked.
// What the two sides hand each other is shell_module_entry.h.
#pragma once

#include <filesystem>
#include <string>

#include "platform/error.h"

namespace kestrova {

inline constexpr char kShellModuleFile[] = "kestrova-shell.so";

// Where the running executable keeps its shell module.
Result<std::filesystem::path> installed_shell_module();

// Loads the shell module and runs the shell with `pci_devices_dir` as the
// card folder. A module that is missing, in a place others can write, cannot
// be loaded or was built for another entry is an error naming its path; so
// is the failure the shell reports. Otherwise the exit status the shell
// returned. Once the module has run, its threads may still be running: the
// caller ends the process without destructors (see shell_module_entry.h).
Result<int> run_shell_module(int argc, char** argv, const std::string& pci_devices_dir);

}  // namespace kestrova

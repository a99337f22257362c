// The shell launch mode lives in a module of its own, the only part of the
// program that links GTK, WebKit and X: the executable loads it for that mode
// alone, so the other modes (the worker above all, which lasts a whole
// mining session) map none of those libraries.
//
// The module is lib/kestrova/shell/kestrova-shell.so beside the executable's
// bin directory, in a build as in an installed tree. It exports one C function;
// the build pins it reads are the executable's own (exported to it by name),
// so each program holds one pair whichever module it loads.
#pragma once

#include <filesystem>

#include "platform/error.h"

// The module's entry: runs the shell (see run_shell). Returns nullptr once the
// shell is done, or the message of the error it stopped on, valid for the
// life of the process.
extern "C" const char* kestrova_shell_main(int argc, char** argv);

namespace kestrova {

inline constexpr char kShellModuleFile[] = "kestrova-shell.so";

// Where the running executable keeps its shell module.
Result<std::filesystem::path> installed_shell_module();

// Loads the shell module and runs the shell. A module that is missing or
// cannot be loaded is an error saying so; otherwise what the shell returned.
Status run_shell_module(int argc, char** argv);

}  // namespace kestrova

// The shell module's one exported function (see shell_module.h).
#include <string>

#include "main/ui/shell.h"
#include "main/shell_module.h"

extern "C" __attribute__((visibility("default"))) const char* kestrova_shell_main(int argc, char** argv) {
  static std::string failure;
  kestrova::Status outcome = kestrova::run_shell(argc, argv);
  if (outcome.ok()) return nullptr;
  failure = outcome.error().message();
  return failure.c_str();
}

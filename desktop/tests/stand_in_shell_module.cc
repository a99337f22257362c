// A shell module that keeps the entry's contract (main/shell_module_entry.h)
// and does nothing else, for the launch tests: it prints what it was handed
// and ends as KESTROVA_STAND_IN_ENDING says: "status N", "failure TEXT" or
// "wrong abi".
#include <cstdio>
#include <cstdlib>
#include <string>

#include "main/shell_module_entry.h"

extern "C" __attribute__((visibility("default"))) int kestrova_shell_main(const KestrovaShellArgs* args) {
  if (args->abi != kShellModuleAbi) return kShellModuleWrongAbi;
  std::printf("argc=%d argv0=%s pci=%s\n", args->argc, args->argv[0], args->pci_devices_dir);
  const char* ending = std::getenv("KESTROVA_STAND_IN_ENDING");
  const std::string how = ending ? ending : "";
  if (how.starts_with("status ")) return std::atoi(how.c_str() + 7);
  if (how.starts_with("failure ")) {
    args->report_failure(args->host, how.c_str() + 8);
    return 1;
  }
  return kShellModuleWrongAbi;
}

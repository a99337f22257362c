// The shell module's one exported function (see shell_module_entry.h).
#include "main/shell_module_entry.h"

#include "main/ui/shell.h"

extern "C" __attribute__((visibility("default"))) int kestrova_shell_main(const KestrovaShellArgs* args) {
  if (args == nullptr || args->abi != kShellModuleAbi) return kShellModuleWrongAbi;
  kestrova::Status outcome = kestrova::run_shell(args->argc, args->argv, args->pci_devices_dir);
  if (outcome.ok()) return 0;
  args->report_failure(args->host, outcome.error().message().c_str());
  return 1;
}

// The contract between the executable and its shell module
// (kestrova-shell.so): one C function taking one versioned argument record.
// Both sides include this header; nothing else crosses between them.
//
// Who owns what:
// - The executable owns the record, argv and every text the record points
//   at, all valid for the whole call. The module may reorder argv's entries
//   (GTK takes its own options out) but frees nothing.
// - The module links its own copy of the display-free libraries, as the
//   executable does; no object, allocation or global crosses between the
//   copies, only this record's plain values. The executable's copy stays idle
//   while the module runs.
// - The module writes its own console lines while it runs; a failure that
//   ends it goes back through `report_failure`, for the executable's launch
//   line, before the entry returns.
// - When the entry returns, threads the module started may still be running
//   in it: the executable then ends the process at once with the returned
//   status (standard streams flushed, no destructors run), and never calls
//   into the module or unloads it.
#pragma once

#include <cstdint>

extern "C" {

// Raised whenever the record below changes in any way.
inline constexpr std::uint32_t kShellModuleAbi = 1;

// Returned by the entry, which then touched nothing else, when the record's
// `abi` is not its own.
inline constexpr int kShellModuleWrongAbi = -1;

struct KestrovaShellArgs {
  std::uint32_t abi;  // kShellModuleAbi as the executable was built; first, always
  int argc;
  char** argv;
  // The build pin the shell reads: the folder its graphics-card scan lists
  // (NUL-terminated).
  const char* pci_devices_dir;
  // Called at most once, on the calling thread, with the message of the
  // error the shell stopped on; `host` is passed back as it is.
  void (*report_failure)(void* host, const char* message);
  void* host;
};

// Runs the shell to its end. Returns the process's exit status (0 or 1,
// after report_failure) or kShellModuleWrongAbi.
int kestrova_shell_main(const KestrovaShellArgs* args);

}  // extern "C"

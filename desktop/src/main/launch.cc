#include "main/launch.h"

#include <sys/prctl.h>

#include <cstdio>
#include <cstdlib>

#include "main/shell_module.h"
#include "miner/worker_mode.h"
#include "platform/build_config.h"
#include "platform/process_tree.h"
#include "update/apply_update.h"

namespace kestrova {

LaunchChoice choose_launch(const std::vector<std::string>& args) {
  if (args.empty()) return {LaunchMode::kShell, {}};
  const std::string& first = args[0];
  std::vector<std::string> rest(args.begin() + 1, args.end());
  if (first == "--version") return {LaunchMode::kVersion, {}};
  if (first == "--miner-worker" && rest.size() == 1) return {LaunchMode::kWorker, rest};
  if (first == "--apply-update" && rest.size() == 2) return {LaunchMode::kApplyUpdate, rest};
  return {LaunchMode::kInvalid, {}};
}

namespace {

// A failed launch mode: its one line, and status 1.
int failed(const Error& error) {
  std::fprintf(stderr, "Kestrova: %s\n", error.message().c_str());
  return 1;
}

}  // namespace

int run_launch(int argc, char** argv) {
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  LaunchChoice choice = choose_launch(args);
  Status outcome;
  switch (choice.mode) {
    case LaunchMode::kVersion:
      std::fwrite(build::kVersion.data(), 1, build::kVersion.size(), stdout);
      std::fputc('\n', stdout);
      return std::fflush(stdout) == 0 ? 0 : 1;
    case LaunchMode::kShell: {
      // A worker's orphans come here, not to the system's init, so that
      // stopping a session can still find them.
      Status subreaper = become_child_subreaper();
      if (!subreaper.ok()) return failed(subreaper.error());
      Result<int> status = run_shell_module(argc, argv, std::string(build::pci_devices_dir()));
      const int code = status.ok() ? *status : failed(status.error());
      // The shell's threads may still be running in its module: the process
      // ends here, without running destructors under them.
      std::fflush(nullptr);
      std::_Exit(code);
    }
    case LaunchMode::kWorker:
      // Started from the running image (/proc/self/exe), whose name the
      // system would show as "exe".
      (void)::prctl(PR_SET_NAME, "kestrova");
      outcome = run_worker(choice.args[0]);
      break;
    case LaunchMode::kApplyUpdate:
      outcome = run_apply_update(choice.args[0], choice.args[1]);
      break;
    case LaunchMode::kInvalid:
      outcome = Error("Invalid launch arguments");
      break;
  }
  return outcome.ok() ? 0 : failed(outcome.error());
}

}  // namespace kestrova

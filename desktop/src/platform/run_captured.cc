#include "platform/run_captured.h"

#include "platform/fd_io.h"

namespace kestrova {

Result<std::string> run_captured(SpawnOptions options, std::chrono::steady_clock::time_point deadline,
                                 std::size_t max_bytes) {
  options.out = StdioAction::pipe();
  Result<Child> child = spawn(options);
  if (!child.ok()) return child.error();
  // On any early return the child is dropped, which kills and collects it.
  Result<std::string> output = read_all_until(child->out().get(), deadline, max_bytes);
  if (!output.ok()) return output.error();
  // End of output; now the exit, on the same deadline.
  if (!child->wait_until(deadline)) return Error("Timed out");
  Result<ExitStatus> status = child->reap();
  if (!status.ok()) return status.error();
  if (status->kind == ExitStatus::Kind::kKilled) {
    return Error("Killed by signal " + std::to_string(status->value));
  }
  if (status->value != 0) return Error("Exit status " + std::to_string(status->value));
  return output;
}

}  // namespace kestrova

/*
 * Launches a command through spawn() and holds the resulting child for the life of the object.
 * Construction either yields a started child or throws, so the other methods need no "not started"
 * case. The destructor and callers share wait_exit(), which both waits and reaps.
 */
#include "tests/support/program.h"

#include <fcntl.h>
#include <signal.h>

#include <stdexcept>

#include "platform/unique_fd.h"
#include "tests/support/child_processes.h"

namespace kestrova::testing {

namespace {

Child start_program(const std::vector<std::string>& command, const EnvChanges& env,
                    const std::optional<std::filesystem::path>& stderr_log) {
  // Declared outside the branch so that the descriptor is still open when spawn() uses the raw
  // number handed to from_fd().
  UniqueFd log_fd;
  if (stderr_log) {
    log_fd = UniqueFd(::open(stderr_log->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!log_fd) throw std::runtime_error("could not open " + stderr_log->string());
  }
  SpawnOptions options;
  options.args = command;
  options.env_changes.assign(env.begin(), env.end());
  options.in = options.out = StdioAction::inherit();
  options.err = log_fd ? StdioAction::from_fd(log_fd.get()) : StdioAction::inherit();
  Result<Child> child = spawn(options);
  if (!child.ok()) throw std::runtime_error("could not start " + child.error().full_with_path());
  return std::move(*child);
}

}  // namespace

Program::Program(const std::vector<std::string>& command, const EnvChanges& env,
                 const std::optional<std::filesystem::path>& stderr_log)
    : child_(start_program(command, env, stderr_log)) {}

// Signalling -worker addresses the process group whose id is the worker's pid, so processes in
// that group go with it; if the group is already gone, kill() just fails.
Program::~Program() {
  if (child_.exit_status()) return;
  // Found before the program goes: then they are no longer its children.
  std::vector<pid_t> workers = children_with_arg(child_.pid(), "--miner-worker");
  (void)child_.kill(SIGTERM);
  // Dropping the child sends SIGKILL to one that is still there.
  (void)wait_exit(std::chrono::seconds(5));
  // Their parent link closing ends them; make sure of it.
  for (pid_t worker : workers) ::kill(-worker, SIGKILL);
}

// A failed reap gives nullopt too, so nullopt alone does not prove that the program is still
// running.
std::optional<ExitStatus> Program::wait_exit(std::chrono::milliseconds timeout) {
  if (!child_.wait_until(std::chrono::steady_clock::now() + timeout)) return std::nullopt;
  Result<ExitStatus> status = child_.reap();
  if (!status.ok()) return std::nullopt;
  return *status;
}

bool Program::running() {
  Result<bool> exited = child_.has_exited();
  // A query that fails counts as not running.
  return exited.ok() && !*exited;
}

}  // namespace kestrova::testing

#include "tests/support/child_processes.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/spawn_owners.h"
#include "platform/unique_fd.h"

extern char** environ;

namespace kestrova::testing {

CommandResult run_command(const std::vector<std::string>& argv) {
  CommandResult result;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return result;
  UniqueFd read_end(ends[0]);
  UniqueFd write_end(ends[1]);
  std::vector<std::string> args = argv;
  std::vector<char*> cargs = pointers(args);
  SpawnActions actions;
  posix_spawn_file_actions_adddup2(actions.get(), write_end.get(), 1);
  pid_t pid;
  int rc = ::posix_spawnp(&pid, cargs[0], actions.get(), nullptr, cargs.data(), environ);
  write_end.reset();
  if (rc != 0) return result;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(read_end.get(), buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
    if (n > 0) result.out.append(buffer, static_cast<size_t>(n));
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::vector<pid_t> children_with_arg(pid_t parent, const std::string& arg) {
  std::vector<pid_t> out;
  const std::string needle = std::string(1, '\0') + arg + std::string(1, '\0');
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string content((std::istreambuf_iterator<char>(stat)), {});
    auto close_paren = content.rfind(')');
    if (close_paren == std::string::npos) continue;
    std::istringstream rest(content.substr(close_paren + 1));
    std::string state;
    long ppid = 0;
    rest >> state >> ppid;
    if (ppid != parent) continue;
    std::ifstream cmd(entry.path() / "cmdline", std::ios::binary);
    std::string cmdline((std::istreambuf_iterator<char>(cmd)), {});
    if (('\0' + cmdline).find(needle) != std::string::npos) out.push_back(std::stoi(name));
  }
  return out;
}

}  // namespace kestrova::testing

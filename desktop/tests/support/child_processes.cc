#include "tests/support/child_processes.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/fd_io.h"
#include "platform/proc_table.h"

namespace kestrova::testing {

ProgramRun run_program(const std::vector<std::string>& argv) {
  SpawnOptions options;
  options.args = argv;
  options.search_path = true;
  options.out = StdioAction::pipe();
  options.err = StdioAction::pipe();
  Result<Child> child = spawn(options);
  ProgramRun run;
  if (!child.ok()) {
    run.status = 127;
    return run;
  }
  // Drain both pipes together so neither can fill up and stall the child.
  struct pollfd fds[2] = {{child->out().get(), POLLIN, 0}, {child->err().get(), POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open_count = 2;
  while (open_count > 0) {
    if (::poll(fds, 2, -1) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[4096];
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else {
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  Result<ExitStatus> status = child->reap();
  if (!status.ok()) return run;
  run.status = status->kind == ExitStatus::Kind::kExited ? status->value : 128 + status->value;
  return run;
}

std::string read_to_end(int fd) {
  std::string out;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return out;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

std::optional<TestChild> TestChild::start(const std::vector<std::string>& argv) {
  SpawnOptions options;
  options.args = argv;
  options.search_path = true;
  options.out = StdioAction::pipe();
  options.err = StdioAction::inherit();
  Result<Child> child = spawn(options);
  if (!child.ok()) return std::nullopt;
  return TestChild(std::move(*child));
}

TestChild& TestChild::operator=(TestChild&& other) noexcept {
  if (this != &other) {
    stop();
    child_ = std::move(other.child_);
    buffered_ = std::move(other.buffered_);
  }
  return *this;
}

void TestChild::stop() {
  if (child_.pid() <= 0 || child_.exit_status()) return;
  (void)child_.kill(SIGTERM);
  if (!child_.wait_until(std::chrono::steady_clock::now() + std::chrono::seconds(2)))
    (void)child_.kill(SIGKILL);
  (void)child_.reap();
}

std::optional<std::string> TestChild::read_line(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  const int fd = child_.out().get();
  for (;;) {
    if (auto nl = buffered_.find('\n'); nl != std::string::npos) {
      std::string line = buffered_.substr(0, nl);
      buffered_.erase(0, nl + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    struct pollfd pfd = {fd, POLLIN, 0};
    int ready = ::poll(&pfd, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char buffer[512];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    buffered_.append(buffer, static_cast<std::size_t>(n));
  }
}

namespace {

constexpr std::size_t kProcFileLimit = 1 << 20;

// Calls `visit` with the pid and the NUL-separated command line of each
// process whose parent is `parent`.
void each_child(pid_t parent, const std::function<void(pid_t, const std::string&)>& visit) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    // A process may end between the listing and the read: it is then skipped.
    Result<std::string> stat = read_file(entry.path() / "stat", kProcFileLimit);
    if (!stat.ok()) continue;
    const std::string& content = *stat;
    auto close_paren = content.rfind(')');
    if (close_paren == std::string::npos) continue;
    std::istringstream rest(content.substr(close_paren + 1));
    std::string state;
    long ppid = 0;
    rest >> state >> ppid;
    if (ppid != parent) continue;
    Result<std::string> cmdline = read_file(entry.path() / "cmdline", kProcFileLimit);
    if (!cmdline.ok()) continue;
    visit(std::stoi(name), *cmdline);
  }
}

}  // namespace

std::vector<pid_t> children_with_arg(pid_t parent, const std::string& arg) {
  std::vector<pid_t> out;
  const std::string needle = std::string(1, '\0') + arg + std::string(1, '\0');
  each_child(parent, [&](pid_t pid, const std::string& cmdline) {
    if (('\0' + cmdline).find(needle) != std::string::npos) out.push_back(pid);
  });
  return out;
}

std::vector<pid_t> children_running(pid_t parent, const std::string& program) {
  std::vector<pid_t> out;
  each_child(parent, [&](pid_t pid, const std::string& cmdline) {
    std::string argv0 = cmdline.substr(0, cmdline.find('\0'));
    if (argv0.substr(argv0.rfind('/') + 1) == program) out.push_back(pid);
  });
  return out;
}

std::vector<pid_t> live_processes_with_env(const std::string& entry_prefix) {
  std::vector<pid_t> out;
  Result<ProcTable> table = read_proc_table();
  if (!table.ok()) {
    ADD_FAILURE() << table.error().full_with_path();
    return out;
  }
  for (const ProcEntry& entry : *table) {
    if (!entry.live()) continue;
    Result<std::string> env_block = read_file("/proc/" + std::to_string(entry.pid) + "/environ", kProcFileLimit);
    if (!env_block.ok()) continue;
    std::istringstream file(*env_block);
    std::string variable;
    while (std::getline(file, variable, '\0')) {
      if (variable.starts_with(entry_prefix)) {
        out.push_back(entry.pid);
        break;
      }
    }
  }
  return out;
}

}  // namespace kestrova::testing

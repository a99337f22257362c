/*
 * Turns a SpawnOptions into one posix_spawn call and hands back a Child that owns the process
 * through a pidfd. spawn() first queues the descriptor work as file actions, then sets the signal
 * and process group attributes, then builds argv and envp from strings it keeps alive until the
 * call returns. Pipe ends meant for the child are closed when spawn() returns, while the parent's
 * ends move into the Child. The remaining functions read this process's own environment and
 * executable path.
 */
#include "platform/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
// glibc 2.36 declares these without C linkage for C++.
extern "C" {
#include <sys/pidfd.h>
}

#include <cerrno>
#include <string>

extern char** environ;

namespace kestrova {
namespace {

// Owners for posix_spawn's attribute objects, released on every path.
struct FileActions {
  posix_spawn_file_actions_t value;
  FileActions() { posix_spawn_file_actions_init(&value); }
  ~FileActions() { posix_spawn_file_actions_destroy(&value); }
  // A copy would share the memory behind the C object, and both destructors would then release it.
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
};

struct Attributes {
  posix_spawnattr_t value;
  Attributes() { posix_spawnattr_init(&value); }
  ~Attributes() { posix_spawnattr_destroy(&value); }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
};

// Pointers into `texts` (which must outlive them), then a null pointer.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  // A short string keeps its characters inside the string object itself, so adding to or removing
  // from `texts` after this would leave the pointers dangling.
  for (auto& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

// "PATH=/bin" gives "PATH". An entry without "=" is its own name in full, because find() then
// returns npos and substr() takes everything.
std::string_view name_of(std::string_view entry) { return entry.substr(0, entry.find('=')); }

// Erasing before adding means a changed name ends up at most once, even if the base held it twice.
// From {"A=1", "B=2"}, setting A to "3" and then removing B leaves {"A=3"}; of two changes to one
// name, the later wins.
std::vector<std::string> environment_for(const SpawnOptions& options) {
  std::vector<std::string> env;
  env = options.environment ? *options.environment : current_environment();
  for (const auto& change : options.env_changes) {
    const std::string& name = change.first;
    std::erase_if(env, [&](const std::string& entry) { return name_of(entry) == name; });
    if (change.second) env.push_back(name + "=" + *change.second);
  }
  return env;
}

// One standard descriptor's action. For a pipe, the child's end goes to
// `child_end` (closed by the caller once the child has it) and the parent's
// to `parent_end`.
Status add_stdio(FileActions& actions, const StdioAction& action, int target,
                 UniqueFd& child_end, UniqueFd& parent_end) {
  switch (action.kind) {
    case StdioAction::Kind::kInherit:
      return Status::Ok();
    case StdioAction::Kind::kNull:
      posix_spawn_file_actions_addopen(&actions.value, target, "/dev/null",
                                       target == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
      return Status::Ok();
    case StdioAction::Kind::kFd:
      // The duplicate made in the child does not carry close-on-exec, so a descriptor the caller
      // opened with that flag still works here.
      posix_spawn_file_actions_adddup2(&actions.value, action.fd, target);
      return Status::Ok();
    case StdioAction::Kind::kPipe: {
      int ends[2];
      // Close-on-exec keeps both ends out of programs that other threads start meanwhile. The
      // child gets its end through the dup2 below, whose copy lacks the flag.
      if (::pipe2(ends, O_CLOEXEC) != 0) return Error::from_errno(errno);
      // ends[0] is the read end and ends[1] the write end: for standard input the child takes
      // ends[0] and the parent keeps ends[1], for the two outputs the reverse.
      const bool child_reads = target == STDIN_FILENO;
      child_end.reset(child_reads ? ends[0] : ends[1]);
      parent_end.reset(child_reads ? ends[1] : ends[0]);
      posix_spawn_file_actions_adddup2(&actions.value, child_end.get(), target);
      return Status::Ok();
    }
  }
  return Status::Ok();
}

}  // namespace

Result<Child> spawn(const SpawnOptions& options) {
  if (options.args.empty()) return Error("No program to start");
  const std::string& program = options.args.front();

  FileActions actions;
  // The child's ends must stay open until posix_spawn has run, as the queued dup2 actions name
  // them by number. Their closing on return is what lets a reader of the parent's end see end of
  // file once the child's side is closed.
  UniqueFd child_in, child_out, child_err;
  UniqueFd parent_in, parent_out, parent_err;
  if (Status s = add_stdio(actions, options.in, STDIN_FILENO, child_in, parent_in); !s.ok())
    return s.error();
  if (Status s = add_stdio(actions, options.out, STDOUT_FILENO, child_out, parent_out); !s.ok())
    return s.error();
  if (Status s = add_stdio(actions, options.err, STDERR_FILENO, child_err, parent_err); !s.ok())
    return s.error();
  // File actions run before the exec, so a relative program path containing "/" is resolved
  // against this directory, not the caller's.
  if (!options.working_dir.empty())
    posix_spawn_file_actions_addchdir_np(&actions.value, options.working_dir.c_str());
  // Actions run in the order they were added. This one has to come last, since the dup2 sources
  // above are usually numbered 3 or higher and would otherwise be closed before being copied.
  posix_spawn_file_actions_addclosefrom_np(&actions.value, STDERR_FILENO + 1);

  Attributes attributes;
  sigset_t empty, all;
  sigemptyset(&empty);
  sigfillset(&all);
  // The dispositions of SIGKILL and SIGSTOP cannot be changed, so they are left out of the set to
  // reset.
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (options.new_process_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    // Group 0 stands for the child's own pid, which makes it the leader of a new group.
    posix_spawnattr_setpgroup(&attributes.value, 0);
  }
  posix_spawnattr_setflags(&attributes.value, flags);
  posix_spawnattr_setsigmask(&attributes.value, &empty);
  posix_spawnattr_setsigdefault(&attributes.value, &all);

  // posix_spawn wants pointers to non-const characters while `options` is const, hence the copy.
  std::vector<std::string> arg_texts = options.args;
  std::vector<char*> argv = pointers(arg_texts);
  std::vector<std::string> env_texts = environment_for(options);
  std::vector<char*> envp = pointers(env_texts);

  pid_t pid = -1;
  // These calls return the error number instead of setting errno. With posix_spawnp, glibc
  // searches the PATH of this process, not the one in `envp`.
  int err = options.search_path
                ? ::posix_spawnp(&pid, program.c_str(), &actions.value, &attributes.value,
                                 argv.data(), envp.data())
                : ::posix_spawn(&pid, program.c_str(), &actions.value, &attributes.value,
                                argv.data(), envp.data());
  // The full form with its path names the program: "No such file or directory"
  // alone would not say what.
  if (err != 0) return Error::os(program, err);

  // The child is unreaped, so its pid cannot have been reused yet.
  UniqueFd pidfd(::pidfd_open(pid, 0));
  // Without a pidfd no Child can own the process, so it is killed and collected here before the
  // error is returned.
  if (!pidfd) {
    const int open_error = errno;
    // The group goes first, to reach whatever the program has already started. While the leader is
    // unreaped its pid, and so the group's id, stays taken.
    if (options.new_process_group) (void)::kill(-pid, SIGKILL);
    (void)::kill(pid, SIGKILL);
    // A signal handler may interrupt the wait; giving up then would leave a zombie.
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return Error::os(program, open_error);
  }
  Child child(pid, std::move(pidfd), options.new_process_group);
  child.in_ = std::move(parent_in);
  child.out_ = std::move(parent_out);
  child.err_ = std::move(parent_err);
  return child;
}

std::vector<std::string> current_environment() {
  std::vector<std::string> env;
  // `environ` itself may be null, for example after clearenv().
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) env.emplace_back(*entry);
  return env;
}

Result<std::filesystem::path> current_executable() {
  std::error_code ec;
  // Once the binary has been replaced or removed, the kernel appends " (deleted)" to this link's
  // text, so the result is meant for use at start-up.
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return Error::os("/proc/self/exe", ec.value());
  return path;
}

Result<std::filesystem::path> installed_lib_dir() {
  Result<std::filesystem::path> exe = current_executable();
  if (!exe.ok()) return exe.error();
  // For /usr/bin/app, the two parent_path() calls give /usr/bin and then /usr, and the result is
  // /usr/lib/kestrova.
  return exe->parent_path().parent_path() / "lib" / "kestrova";
}

}  // namespace kestrova

// Test helper that starts a program the way a desktop user would, inside a
// private mount namespace the tests own, so they change nothing on the
// machine itself. Needs root.
//
//   run_in --keep DIR
//     Makes the namespace: a tmpfs on DIR holding a FUSE device node that
//     everyone may open (as on every desktop) bound over /dev/fuse, and a
//     character device that is not FUSE (DIR/null). Prints "ready" and
//     holds the namespace until its standard input ends.
//   run_in --ns FILE [--over TARGET=SOURCE]... [--small-tmpfs DIR]...
//          [--user UID] -- PROGRAM ARG...
//     Enters the namespace FILE (/proc/PID/ns/mnt of a keeper); with
//     --over or --small-tmpfs, a private copy of it in which SOURCE is
//     bound over TARGET (to hide fusermount3 or /dev/fuse) and a 256 KiB
//     tmpfs that UID owns is mounted on DIR (a full temporary directory);
//     then becomes UID (groups cleared) and executes PROGRAM.
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "run_in: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(125);
}

void private_namespace() {
  if (::unshare(CLONE_NEWNS) != 0) die("unshare");
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) die("mount --make-rprivate /");
}

int keep(const std::string& dir) {
  private_namespace();
  if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, "mode=0755") != 0) die("tmpfs on " + dir);
  const std::string fuse = dir + "/fuse", null = dir + "/null";
  if (::mknod(fuse.c_str(), S_IFCHR | 0666, ::makedev(10, 229)) != 0 || ::chmod(fuse.c_str(), 0666) != 0)
    die("mknod " + fuse);
  if (::mknod(null.c_str(), S_IFCHR | 0666, ::makedev(1, 3)) != 0 || ::chmod(null.c_str(), 0666) != 0)
    die("mknod " + null);
  if (::mount(fuse.c_str(), "/dev/fuse", nullptr, MS_BIND, nullptr) != 0) die("bind over /dev/fuse");
  std::printf("ready\n");
  std::fflush(stdout);
  char buffer[64];
  while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0 || errno == EINTR) {
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == "--keep") return keep(args[1]);
  std::string ns;
  std::vector<std::pair<std::string, std::string>> overs;
  std::vector<std::string> small_tmpfs;
  long uid = -1;
  std::size_t i = 0;
  for (; i < args.size() && args[i] != "--"; ++i) {
    if (args[i] == "--ns" && i + 1 < args.size()) {
      ns = args[++i];
    } else if (args[i] == "--over" && i + 1 < args.size()) {
      const std::string& over = args[++i];
      const std::size_t eq = over.find('=');
      overs.emplace_back(over.substr(0, eq), over.substr(eq + 1));
    } else if (args[i] == "--small-tmpfs" && i + 1 < args.size()) {
      small_tmpfs.push_back(args[++i]);
    } else if (args[i] == "--user" && i + 1 < args.size()) {
      uid = std::strtol(args[++i].c_str(), nullptr, 10);
    } else {
      std::fprintf(stderr, "run_in: bad argument %s\n", args[i].c_str());
      return 125;
    }
  }
  if (ns.empty() || i + 1 >= args.size()) {
    std::fprintf(stderr, "run_in: usage: run_in --ns FILE [--over T=S]... [--user UID] -- PROGRAM ARG...\n");
    return 125;
  }
  // Entering a mount namespace moves to its root; come back to where we were.
  char* here = ::getcwd(nullptr, 0);
  const int ns_fd = ::open(ns.c_str(), O_RDONLY | O_CLOEXEC);
  if (here == nullptr || ns_fd < 0 || ::setns(ns_fd, CLONE_NEWNS) != 0) die("setns " + ns);
  ::close(ns_fd);
  if (::chdir(here) != 0) die(std::string("chdir ") + here);
  std::free(here);
  if (!overs.empty() || !small_tmpfs.empty()) private_namespace();
  for (const auto& [target, source] : overs)
    if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) die("bind over " + target);
  const std::string owner = std::to_string(uid >= 0 ? uid : 0);
  const std::string tmpfs_options = "size=256k,mode=0700,uid=" + owner + ",gid=" + owner;
  for (const std::string& dir : small_tmpfs)
    if (::mount("tmpfs", dir.c_str(), "tmpfs", 0, tmpfs_options.c_str()) != 0) die("tmpfs on " + dir);
  if (uid >= 0) {
    const auto id = static_cast<uid_t>(uid);
    if (::setgroups(0, nullptr) != 0 || ::setresgid(id, id, id) != 0 || ::setresuid(id, id, id) != 0)
      die("becoming user " + std::to_string(uid));
  }
  std::vector<char*> exec_args;
  for (std::size_t j = i + 1; j < args.size(); ++j) exec_args.push_back(args[j].data());
  exec_args.push_back(nullptr);
  ::execv(exec_args[0], exec_args.data());
  die("exec " + args[i + 1]);
}

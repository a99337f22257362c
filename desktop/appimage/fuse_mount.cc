#include "appimage/fuse_mount.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/fd_io.h"
#include "platform/unique_fd.h"

namespace kestrova::appimage {
namespace {

// Where libfuse runs fusermount3 from: its install directory, then PATH.
bool fusermount_found() {
  if (::access("/usr/bin/fusermount3", X_OK) == 0) return true;
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  std::string_view rest = path;
  while (true) {
    const std::size_t colon = rest.find(':');
    std::string dir(rest.substr(0, colon));
    if (!dir.empty() && ::access((dir + "/fusermount3").c_str(), X_OK) == 0) return true;
    if (colon == std::string_view::npos) return false;
    rest.remove_prefix(colon + 1);
  }
}

// What was written to standard error while `run` ran, as one line: libfuse
// and fusermount3 report there, and a failed mount is told in one line.
template <typename Run>
std::string with_stderr_captured(Run run) {
  UniqueFd sink(::memfd_create("fuse-messages", MFD_CLOEXEC));
  UniqueFd saved(::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0));
  if (!sink || !saved || ::dup2(sink.get(), STDERR_FILENO) < 0) {
    run();
    return "";
  }
  run();
  (void)::dup2(saved.get(), STDERR_FILENO);
  std::string text;
  if (::lseek(sink.get(), 0, SEEK_SET) == 0) {
    Result<std::string> read = read_all(sink.get(), 4096);
    if (read.ok()) text = std::move(*read);
  }
  std::string line;
  for (char c : text) {
    if (c == '\n') {
      if (!line.empty() && line.back() != ' ') line += "; ";
    } else if (static_cast<unsigned char>(c) >= 0x20) {
      line += c;
    }
  }
  while (!line.empty() && (line.back() == ' ' || line.back() == ';')) line.pop_back();
  return line;
}

// The mount's watchdog: a child forked while this process has no other
// thread, in a session of its own (so a terminal's signals do not reach
// it), that waits on a pipe. A byte from the runtime says it unmounted
// itself; the pipe's end without one says the runtime died, and the
// watchdog detaches the mount with fusermount3 -u -z (the user's own
// unmount, allowed to any user for their mount) and removes the mount
// point. fusermount3's auto_unmount cannot stand in for it: as an
// unprivileged user's watchdog it is denied a look into that user's mount
// and leaves it. From fork to exec the child makes system calls only.
struct Watchdog {
  pid_t pid = -1;
  UniqueFd pipe;  // our end

  static Result<Watchdog> start(const std::filesystem::path& mount_point) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return Error::from_errno(errno);
    UniqueFd read_end(ends[0]), write_end(ends[1]);
    UniqueFd null(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!null) return Error::os("/dev/null", errno);
    const std::string point = mount_point.string();
    const char* argv[] = {"fusermount3", "-u", "-q", "-z", "--", point.c_str(), nullptr};
    char* const* args = const_cast<char* const*>(argv);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    const pid_t pid = ::fork();
    if (pid < 0) return Error::from_errno(errno);
    if (pid == 0) {
      ::sigprocmask(SIG_SETMASK, &all, nullptr);
      ::setsid();
      ::dup2(read_end.get(), STDIN_FILENO);
      ::dup2(null.get(), STDOUT_FILENO);
      ::dup2(null.get(), STDERR_FILENO);
      ::close_range(STDERR_FILENO + 1, ~0U, 0);
      char byte;
      ssize_t n;
      do {
        n = ::read(STDIN_FILENO, &byte, 1);
      } while (n < 0 && errno == EINTR);
      if (n == 1) ::_exit(0);
      const pid_t unmount = ::fork();
      if (unmount == 0) {
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execv("/usr/bin/fusermount3", args);
        ::execvp("fusermount3", args);
        ::_exit(127);
      }
      if (unmount > 0)
        while (::waitpid(unmount, nullptr, 0) < 0 && errno == EINTR) {
        }
      ::rmdir(point.c_str());
      ::_exit(0);
    }
    return Watchdog{pid, std::move(write_end)};
  }

  // Tells it the mount is gone and collects it.
  void dismiss() {
    if (pid <= 0) return;
    const char byte = 0;
    (void)!::write(pipe.get(), &byte, 1);
    pipe.reset();
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid = -1;
  }
};

// Open, read and release of regular files, in place of the reader's own,
// which allocate a handle per open that only the kernel's release frees:
// the kernel sends a release after the last close, so a file closed just
// before serving ended would leave its handle behind. These take nothing
// per open; a read looks its inode up again (from the reader's metadata
// cache).
void open_file(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
  if ((fi->flags & O_ACCMODE) != O_RDONLY) {
    fuse_reply_err(req, EROFS);
    return;
  }
  sqfs_inode inode;
  if (sqfs_ll_inode(static_cast<sqfs_ll*>(fuse_req_userdata(req)), &inode, ino) != SQFS_OK) {
    fuse_reply_err(req, ENOENT);
    return;
  }
  if (!S_ISREG(inode.base.mode)) {
    fuse_reply_err(req, EISDIR);
    return;
  }
  fi->fh = 0;
  fi->keep_cache = 1;
  fuse_reply_open(req, fi);
}

void read_file(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, fuse_file_info*) {
  auto* ll = static_cast<sqfs_ll*>(fuse_req_userdata(req));
  sqfs_inode inode;
  if (sqfs_ll_inode(ll, &inode, ino) != SQFS_OK || offset < 0) {
    fuse_reply_err(req, EIO);
    return;
  }
  const std::uint64_t file_size = inode.xtra.reg.file_size;
  if (static_cast<std::uint64_t>(offset) >= file_size) {
    fuse_reply_buf(req, nullptr, 0);
    return;
  }
  size = static_cast<size_t>(std::min<std::uint64_t>(size, file_size - static_cast<std::uint64_t>(offset)));
  std::vector<char> buffer(size);
  sqfs_off_t got = static_cast<sqfs_off_t>(size);
  if (sqfs_read_range(&ll->fs, &inode, offset, &got, buffer.data()) != SQFS_OK) {
    fuse_reply_err(req, EIO);
    return;
  }
  fuse_reply_buf(req, buffer.data(), static_cast<size_t>(got));
}

void release_file(fuse_req_t req, fuse_ino_t, fuse_file_info*) { fuse_reply_err(req, 0); }

}  // namespace

std::string fuse_unavailable_reason() {
  struct stat st;
  if (::stat("/dev/fuse", &st) != 0 || !S_ISCHR(st.st_mode)) return "this system has no /dev/fuse";
  if (!fusermount_found()) return "this system has no fusermount3";
  return "";
}

struct FuseMount::State {
  fuse_session* session = nullptr;
  UniqueFd stop;   // written to end the serving thread
  UniqueFd ended;  // written by the serving thread when it ends
  Watchdog watchdog;
  std::thread server;

  void serve() {
    fuse_buf buf{};
    struct pollfd fds[2] = {{fuse_session_fd(session), POLLIN, 0}, {stop.get(), POLLIN, 0}};
    while (true) {
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (fds[1].revents != 0) break;
      if (fds[0].revents == 0) continue;
      const int received = fuse_session_receive_buf(session, &buf);
      if (received == -EINTR || received == -EAGAIN) continue;
      if (received <= 0) break;  // unmounted (0) or the device failed
      fuse_session_process_buf(session, &buf);
    }
    std::free(buf.mem);
    const std::uint64_t one = 1;
    (void)!::write(ended.get(), &one, sizeof one);
  }

  ~State() {
    if (server.joinable()) {
      const std::uint64_t one = 1;
      (void)!::write(stop.get(), &one, sizeof one);
      server.join();
    }
    if (session != nullptr) {
      fuse_session_unmount(session);
      fuse_session_destroy(session);
    }
    watchdog.dismiss();
  }
};

FuseMount::FuseMount(std::unique_ptr<State> state) : state_(std::move(state)) {}
FuseMount::FuseMount(FuseMount&&) noexcept = default;
FuseMount& FuseMount::operator=(FuseMount&&) noexcept = default;
FuseMount::~FuseMount() = default;

int FuseMount::ended_fd() const { return state_->ended.get(); }

Result<FuseMount> FuseMount::mount(const SquashfsImage& image, const std::filesystem::path& where) {
  fuse_lowlevel_ops ops{};
  ops.lookup = sqfs_ll_op_lookup;
  ops.forget = sqfs_ll_op_forget;
  ops.getattr = sqfs_ll_op_getattr;
  ops.readlink = sqfs_ll_op_readlink;
  ops.open = open_file;
  ops.read = read_file;
  ops.release = release_file;
  ops.opendir = sqfs_ll_op_opendir;
  ops.readdir = sqfs_ll_op_readdir;
  ops.releasedir = sqfs_ll_op_releasedir;
  ops.statfs = stfs_ll_op_statfs;
  ops.listxattr = sqfs_ll_op_listxattr;
  ops.getxattr = sqfs_ll_op_getxattr;
  ops.create = sqfs_ll_op_create;

  auto state = std::make_unique<State>();
  state->stop.reset(::eventfd(0, EFD_CLOEXEC));
  state->ended.reset(::eventfd(0, EFD_CLOEXEC));
  if (!state->stop || !state->ended) return Error::from_errno(errno).wrap("Cannot mount the image");

  std::vector<std::string> texts = {"kestrova-appimage-runtime", "-o",
                                    "ro,nosuid,nodev,auto_unmount,fsname=kestrova-appimage"};
  std::vector<char*> argv;
  for (std::string& text : texts) argv.push_back(text.data());
  fuse_args args = FUSE_ARGS_INIT(static_cast<int>(argv.size()), argv.data());
  bool mounted = false;
  const std::string said = with_stderr_captured([&] {
    state->session = fuse_session_new(&args, &ops, sizeof ops, image.ll());
    if (state->session != nullptr) mounted = fuse_session_mount(state->session, where.c_str()) == 0;
  });
  fuse_opt_free_args(&args);
  if (!mounted) {
    if (state->session != nullptr) {
      fuse_session_destroy(state->session);
      state->session = nullptr;
    }
    return Error(said.empty() ? "Cannot mount the image" : "Cannot mount the image (" + said + ")");
  }
  Result<Watchdog> watchdog = Watchdog::start(where);
  if (!watchdog.ok()) return watchdog.error().wrap("Cannot watch over the mount");
  state->watchdog = std::move(*watchdog);
  State* raw = state.get();
  state->server = std::thread([raw] { raw->serve(); });
  return FuseMount(std::move(state));
}

}  // namespace kestrova::appimage

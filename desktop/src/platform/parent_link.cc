#include "platform/parent_link.h"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/build_config.h"
#include "platform/fd_io.h"
#include "platform/process_tree.h"

namespace kestrova {
namespace {

// The link carries nothing after the handshake; a small buffer is enough.
constexpr std::size_t kLinkReadSize = 32;
// How long the freeze may go on before the kills are sent regardless.
constexpr std::chrono::seconds kTreeEndLimit{5};

}  // namespace

Status send_handshake(int fd) {
  // SIGPIPE is blocked for this thread while writing, and one the write
  // raised is consumed, so a closed link is only an error.
  sigset_t pipe_set, old_set;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
  const char byte = static_cast<char>(build::kHandshakeByte);
  Status written = write_all(fd, std::string_view(&byte, 1));
  if (!written.ok() && !was_pending) {
    struct timespec zero {};
    while (sigtimedwait(&pipe_set, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
  return written;
}

Status receive_handshake(int fd) {
  Result<std::string> byte = read_up_to(fd, 1);
  if (!byte.ok()) return byte.error();
  if (byte->empty()) return Error("unexpected end of file");
  if (static_cast<unsigned char>((*byte)[0]) != build::kHandshakeByte) {
    return Error("No owning launcher");
  }
  return Status::Ok();
}

void watch_parent_link(int fd, pid_t group) {
  // Whatever is read is ignored: only the end counts.
  discard_until_end(fd, kLinkReadSize);
  // Frozen first, so nothing below can start a process the scan misses; the
  // members outside the group are killed one by one, the group at once, so
  // that the miner and this process die together and nothing more is logged.
  // A scan that fails leaves the group's kill.
  (void)freeze_and_kill([] { return read_proc_table(); },
                        [](const ProcTable& table) { return descendants_of(table, {::getpid()}); },
                        std::chrono::steady_clock::now() + kTreeEndLimit,
                        [group](const ProcEntry& e) { return e.stat.pgrp != group; });
  ::kill(-group, SIGKILL);
  ::_exit(0);
}

}  // namespace kestrova

// Both halves of the parent link over a real pipe.
#include "platform/parent_link.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "platform/build_config.h"
#include "platform/fd_io.h"
#include "platform/proc_table.h"
#include "platform/process_tree.h"
#include "tests/support/eventually.h"
#include "tests/support/pipe.h"

namespace kestrova {
namespace {

TEST(ParentLink, TheShellsByteIsTheOnlyOneTheWorkerTakes) {
  testing::Pipe sent;
  ASSERT_TRUE(send_handshake(sent.write_end.get()).ok());
  EXPECT_TRUE(receive_handshake(sent.read_end.get()).ok());

  struct Case {
    std::optional<std::string> input;  // nullopt: the link closes with nothing written
    std::string error;
  };
  const std::string wrong(1, static_cast<char>(build::kHandshakeByte ^ 0x20));
  for (const Case& c : {Case{wrong, "No owning launcher"}, Case{std::nullopt, "unexpected end of file"}}) {
    testing::Pipe link;
    if (c.input) {
      ASSERT_TRUE(write_all(link.write_end.get(), *c.input).ok());
    }
    link.write_end.reset();
    Status got = receive_handshake(link.read_end.get());
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().full_with_path(), c.error);
  }
}

TEST(ParentLink, AWorkerGoneIsAnErrorNotASignal) {
  testing::Pipe link;
  link.read_end.reset();
  Status sent = send_handshake(link.write_end.get());
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(sent.error().full_with_path(), "Broken pipe");
  // Still here: SIGPIPE's default would have ended this test program.
}

// A stand-in worker: a process leading its own group and adopting orphans,
// with a daemon below it (forked twice, in a session of its own), that
// watches one end of `link` (the write end: a descriptor every read of which
// fails). SIGUSR1 has
// a handler installed without SA_RESTART, so it interrupts the watch's read.
struct Watcher {
  pid_t pid = -1;
  pid_t daemon = -1;
};

Watcher fork_watcher(testing::Pipe& link, bool watch_write_end, testing::Pipe& report) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only the test may hold the end that it closes.
    if (!watch_write_end) link.write_end.reset();
    const int watched = watch_write_end ? link.write_end.get() : link.read_end.get();
    ::setpgid(0, 0);
    if (!become_child_subreaper().ok()) ::_exit(2);
    struct sigaction on_usr1 {};
    on_usr1.sa_handler = [](int) {};
    ::sigaction(SIGUSR1, &on_usr1, nullptr);
    const pid_t middle = ::fork();
    if (middle == 0) {
      if (::fork() == 0) {
        ::setsid();
        const pid_t self = ::getpid();
        (void)!::write(report.write_end.get(), &self, sizeof self);
        for (;;) ::pause();
      }
      ::_exit(0);
    }
    ::waitpid(middle, nullptr, 0);
    watch_parent_link(watched, ::getpid());
  }
  Watcher watcher{pid, -1};
  EXPECT_EQ(::read(report.read_end.get(), &watcher.daemon, sizeof watcher.daemon),
            static_cast<ssize_t>(sizeof watcher.daemon));
  return watcher;
}

bool live(pid_t pid) {
  std::optional<ProcStat> stat = read_proc_stat(pid);
  return stat && stat->state != "Z";
}

// The link's end, however it comes, kills the watcher's group and every
// descendant, also one in another session; what the link carries is only
// read and dropped, 32 bytes at a time.
TEST(ParentLink, AnyEndOfTheLinkKillsTheTreeAndNothingElseDoes) {
  enum class End { kClosed, kInterruptedRead, kFailedRead };
  for (End end : {End::kClosed, End::kInterruptedRead, End::kFailedRead}) {
    SCOPED_TRACE(static_cast<int>(end));
    testing::Pipe link, report;
    Watcher watcher = fork_watcher(link, end == End::kFailedRead, report);
    ASSERT_GT(watcher.pid, 0);
    ASSERT_TRUE(live(watcher.daemon));
    ASSERT_NE(read_proc_stat(watcher.daemon)->pgrp, watcher.pid);

    switch (end) {
      case End::kClosed: {
        // More than the buffer holds is read and dropped; the watcher stays.
        ASSERT_TRUE(write_all(link.write_end.get(), std::string(100, 'x')).ok());
        ASSERT_TRUE(testing::eventually([&] {
          int queued = -1;
          return ::ioctl(link.write_end.get(), FIONREAD, &queued) == 0 && queued == 0;
        }));
        siginfo_t info{};
        ASSERT_EQ(::waitid(P_PID, watcher.pid, &info, WEXITED | WNOHANG | WNOWAIT), 0);
        EXPECT_EQ(info.si_pid, 0) << "ended while the link was open";
        link.write_end.reset();
        break;
      }
      case End::kInterruptedRead:
        // Again until it is gone: a signal before the read starts interrupts nothing.
        ASSERT_TRUE(testing::eventually([&] {
          ::kill(watcher.pid, SIGUSR1);
          siginfo_t info{};
          return ::waitid(P_PID, watcher.pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
        }));
        break;
      case End::kFailedRead:
        break;
    }
    int status = 0;
    ASSERT_EQ(::waitpid(watcher.pid, &status, 0), watcher.pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    EXPECT_TRUE(testing::eventually([&] { return !live(watcher.daemon); })) << watcher.daemon;
    if (live(watcher.daemon)) ::kill(watcher.daemon, SIGKILL);
  }
}

}  // namespace
}  // namespace kestrova

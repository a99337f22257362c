// The executable's launch modes, run as a real process.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/temp_env.h"

extern char** environ;

namespace kestrova {
namespace {

struct ProcessRun {
  int status = -1;
  std::string out;
  std::string err;
};

std::string drain(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, n);
  return text;
}

ProcessRun run(const std::vector<std::string>& args) {
  int out[2], err[2];
  EXPECT_EQ(pipe(out), 0);
  EXPECT_EQ(pipe(err), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::vector<std::string> argv_s = {KESTROVA_EXE};
  argv_s.insert(argv_s.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  EXPECT_EQ(posix_spawn(&pid, KESTROVA_EXE, &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  close(err[1]);
  ProcessRun r;
  r.out = drain(out[0]);
  r.err = drain(err[0]);
  close(out[0]);
  close(err[0]);
  int status;
  waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

TEST(Launch, VersionPrintsExactlyTheVersionLine) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--version"}, {"--version", "extra", "words"}, {"--version", "--miner-worker"}}) {
    ProcessRun r = run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "0.4.0\n");
    EXPECT_EQ(r.err, "");
  }
}

TEST(Launch, InvalidArgumentsGiveStatusOneAndOneLine) {
  testing::TempDataHome home;
  const std::vector<std::vector<std::string>> cases = {
      {"--Version"}, {"-v"}, {""}, {"--help"},
      {"--miner-worker"}, {"--miner-worker", "alice", "bob"},
      {"--apply-update", "dir"}, {"--apply-update", "a", "b", "c"},
  };
  for (const auto& args : cases) {
    ProcessRun r = run(args);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Kestrova: Invalid launch arguments\n");
  }
  // Nothing of a mode ran: no data directory, no lock file.
  EXPECT_FALSE(std::filesystem::exists(home.app_dir()));
}

TEST(Launch, WorkerModeRejectsAShortName) {
  ProcessRun r = run({"--miner-worker", "ab"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Kestrova: Invalid username\n");
}

}  // namespace
}  // namespace kestrova

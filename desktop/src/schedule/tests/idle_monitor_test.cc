/*
 * Exercises idle detection in layers: packing a reading into one 64-bit word, parsing gdbus reply
 * text, polling and looping over scripted answers, running small shell scripts in place of gdbus,
 * and last the real gdbus on a private session bus. A poll asks up to three services in turn
 * through a query function; the loop stores the result in an IdleState and then calls a pause
 * callback, which ends the loop by returning false. The tests use that callback to read the state
 * just stored and to change what the next poll will find, so the order store, then pause, matters.
 */
#include "schedule/idle_monitor.h"

#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/child_processes.h"
#include "tests/support/files.h"
#include "tests/support/session_bus.h"
#include "tests/support/temp_env.h"

namespace kestrova {
namespace {

using namespace std::chrono_literals;
using testing::PrivateSessionBus;
using testing::ScopedEnv;
using testing::TempDirectory;
using testing::TestChild;

std::filesystem::path write_script(const std::filesystem::path& dir, const std::string& name,
                                   const std::string& body) {
  auto path = dir / name;
  // The stream is a temporary, so the file is closed at the end of this statement. A script still
  // open for writing could not be executed (ETXTBSY).
  std::ofstream(path, std::ios::binary) << "#!/bin/sh\n" << body;
  ::chmod(path.c_str(), 0755);
  return path;
}

// ---- pure pieces -----------------------------------------------------------

TEST(IdleStateWord, EncodingAndNames) {
  struct Case {
    IdleReading reading;
    std::uint64_t word;
    const char* name;
  };
  // Words 0 to 2 are taken by none, unlocked and locked, so an input reading is its seconds plus
  // 3: 123 becomes 126. UINT64_MAX - 3 is the largest count that fits exactly. Locked and unlocked
  // share the name "lock", because the name tells the kind of reading and not its value.
  const Case cases[] = {
      {IdleReading::none(), 0, "none"},
      {IdleReading::unlocked(), 1, "lock"},
      {IdleReading::locked(), 2, "lock"},
      {IdleReading::input(0), 3, "input"},
      {IdleReading::input(123), 126, "input"},
      {IdleReading::input(UINT64_MAX - 3), UINT64_MAX, "input"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode_idle(c.reading), c.word);
    EXPECT_EQ(decode_idle(c.word), c.reading);
    EXPECT_EQ(idle_kind_name(c.reading), c.name);
  }
  // Plain addition would wrap around here to 2, the word for locked.
  EXPECT_EQ(encode_idle(IdleReading::input(UINT64_MAX)), UINT64_MAX);  // clamped

  IdleState state;
  // Before the first poll a state reads as none, and a later none replaces an earlier reading
  // instead of being ignored.
  EXPECT_EQ(state.load(), IdleReading::none());
  state.store(IdleReading::input(7));
  EXPECT_EQ(state.load(), IdleReading::input(7));
  state.store(IdleReading::none());
  EXPECT_EQ(state.load(), IdleReading::none());
  EXPECT_EQ(&process_idle_state(), &process_idle_state());
}

TEST(IdleReplies, IdleTimeText) {
  // The type word, the comma and the closing bracket are all required, while white space around
  // the reply is dropped. The largest 64-bit value is accepted and one more is refused, not
  // wrapped to 0. The result is still in milliseconds; turning it into seconds is left to the
  // poll.
  const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
      {"(uint64 123456,)\n", 123456},
      {"(uint64 0,)", 0},
      {"  (uint64 999,)\r\n", 999},
      {"(uint64 18446744073709551615,)\n", UINT64_MAX},
      {"(uint64 18446744073709551616,)\n", std::nullopt},
      {"(uint64 -1,)\n", std::nullopt},
      {"(uint64 ,)\n", std::nullopt},
      {"(uint64 12 3,)\n", std::nullopt},
      {"(uint64 0x10,)\n", std::nullopt},
      {"(uint32 5,)\n", std::nullopt},
      {"(uint64 5)\n", std::nullopt},
      {"(5,)\n", std::nullopt},
      {"(uint64 5,)x", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_idletime_reply(text), want) << text;
}

TEST(IdleReplies, ScreenSaverText) {
  // Only the lower-case words count, wherever they stand in the text. A reply with neither, such
  // as a number 1, is no answer, which lets the poll go on to the next service.
  const std::pair<const char*, std::optional<IdleReading>> cases[] = {
      {"(true,)\n", IdleReading::locked()},
      {"(false,)\n", IdleReading::unlocked()},
      {"(false, true)\n", IdleReading::locked()},  // "true" anywhere wins
      {"(<false>,)", IdleReading::unlocked()},
      {"(uint32 1,)\n", std::nullopt},
      {"()\n", std::nullopt},
      {"TRUE", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_screensaver_reply(text), want) << text;
}

TEST(IdleQueries, ArgumentVector) {
  // The value after --timeout is in seconds, so gdbus itself gives up on a silent service after
  // one second.
  EXPECT_EQ(gdbus_call_arguments("org.example.Dest", "/org/example", "org.example.I.M"),
            (std::vector<std::string>{"call", "--session", "--timeout", "1", "--dest",
                                      "org.example.Dest", "--object-path", "/org/example",
                                      "--method", "org.example.I.M"}));
}

// ---- one poll and the loop, over scripted answers ----------------------------

struct ScriptedBus {
  // A destination that is absent and one mapped to nullopt both mean no answer.
  std::map<std::string, std::optional<std::string>> replies;  // by destination
  std::vector<std::string> calls;

  // The returned function keeps a pointer to this object, so the bus must outlive it. Replies are
  // looked up at call time, which lets a test change them between polls.
  GdbusQuery query() {
    return [this](std::string_view dest, std::string_view path, std::string_view method) {
      // Recorded before the lookup, so that unanswered queries show up in the list too.
      calls.push_back(std::string(dest) + " " + std::string(path) + " " + std::string(method));
      auto it = replies.find(std::string(dest));
      return it == replies.end() ? std::nullopt : it->second;
    };
  }
};

// Destination, path and method joined by single spaces, the form in which ScriptedBus records a
// call.
const std::string kMutterCall =
    "org.gnome.Mutter.IdleMonitor /org/gnome/Mutter/IdleMonitor/Core "
    "org.gnome.Mutter.IdleMonitor.GetIdletime";
const std::string kFreedesktopCall =
    "org.freedesktop.ScreenSaver /org/freedesktop/ScreenSaver "
    "org.freedesktop.ScreenSaver.GetActive";
const std::string kGnomeCall =
    "org.gnome.ScreenSaver /org/gnome/ScreenSaver org.gnome.ScreenSaver.GetActive";

TEST(IdlePoll, QueriesInOrderAndStopsAtTheFirstAnswer) {
  struct Case {
    std::optional<std::string> mutter, freedesktop, gnome;
    IdleReading want;
    std::vector<std::string> calls;
  };
  // The idle time is cut to whole seconds: 123456 ms gives 123 and 999 ms gives 0. A reply that
  // cannot be parsed, like "odd" or an empty one, counts as no answer. A screen saver that says
  // false has answered, so the one after it is not asked.
  const Case cases[] = {
      {"(uint64 123456,)\n", "(true,)\n", "(true,)\n", IdleReading::input(123), {kMutterCall}},
      {"(uint64 999,)\n", {}, {}, IdleReading::input(0), {kMutterCall}},
      {{}, "(true,)\n", "(false,)\n", IdleReading::locked(), {kMutterCall, kFreedesktopCall}},
      {"odd", "(false,)\n", {}, IdleReading::unlocked(), {kMutterCall, kFreedesktopCall}},
      {{}, "(uint32 1,)\n", "(true,)\n", IdleReading::locked(),
       {kMutterCall, kFreedesktopCall, kGnomeCall}},
      {{}, {}, "(false,)\n", IdleReading::unlocked(), {kMutterCall, kFreedesktopCall, kGnomeCall}},
      {{}, {}, {}, IdleReading::none(), {kMutterCall, kFreedesktopCall, kGnomeCall}},
      {"", "", "", IdleReading::none(), {kMutterCall, kFreedesktopCall, kGnomeCall}},
  };
  for (const auto& c : cases) {
    ScriptedBus bus;
    bus.replies = {{"org.gnome.Mutter.IdleMonitor", c.mutter},
                   {"org.freedesktop.ScreenSaver", c.freedesktop},
                   {"org.gnome.ScreenSaver", c.gnome}};
    EXPECT_EQ(poll_idle(bus.query()), c.want);
    EXPECT_EQ(bus.calls, c.calls);
  }
}

TEST(IdleLoop, StoresEveryPollThenPausesTwoSeconds) {
  ScriptedBus bus;
  IdleState state;
  // Starts from a reading the first poll must overwrite, so a skipped store would show.
  state.store(IdleReading::locked());
  const std::vector<std::map<std::string, std::optional<std::string>>> answers = {
      {{"org.gnome.Mutter.IdleMonitor", "(uint64 5000,)\n"}},
      {{"org.gnome.ScreenSaver", "(true,)\n"}},
      {},  // the desktop stops answering: back to none
  };
  std::size_t poll = 0;
  bus.replies = answers[0];
  std::vector<IdleReading> seen;
  std::vector<std::chrono::nanoseconds> pauses;
  // Runs after each store. The third call makes poll equal to the number of answers and ends the
  // loop before answers[3] could be read; its pause has been recorded by then, hence three pauses
  // for three polls.
  run_idle_monitor(state, bus.query(), [&](std::chrono::nanoseconds d) {
    seen.push_back(state.load());
    pauses.push_back(d);
    if (++poll == answers.size()) return false;
    bus.replies = answers[poll];
    return true;
  });
  EXPECT_EQ(seen, (std::vector<IdleReading>{IdleReading::input(5), IdleReading::locked(),
                                            IdleReading::none()}));
  EXPECT_EQ(pauses, std::vector<std::chrono::nanoseconds>(3, std::chrono::seconds(2)));
}

// Does nothing, but has to be installed: the default action of SIGUSR1 would end the test process.
void ignore_signal(int) {}

TEST(IdleLoop, InterruptedSleepContinuesForTheRest) {
  struct sigaction action {};
  action.sa_handler = ignore_signal;  // no SA_RESTART: the sleep is interrupted
  struct sigaction old {};
  ASSERT_EQ(::sigaction(SIGUSR1, &action, &old), 0);
  // Taken on the test's own thread. Inside the lambda it would name the interrupter, and the sleep
  // would not be disturbed.
  pthread_t sleeper = ::pthread_self();
  std::thread interrupter([sleeper] {
    // Five signals about 20 ms apart all fall early in the 300 ms sleep. A sleep that gave up at
    // the first would last about 20 ms, and one that started over each time would still pass,
    // since only the lower bound is checked.
    for (int i = 0; i < 5; ++i) {
      std::this_thread::sleep_for(20ms);
      ::pthread_kill(sleeper, SIGUSR1);
    }
  });
  const auto start = std::chrono::steady_clock::now();
  sleep_monotonic(300ms);
  const auto slept = std::chrono::steady_clock::now() - start;
  // Join before the old handler is restored, or a late signal could meet the default action and
  // end the process.
  interrupter.join();
  ::sigaction(SIGUSR1, &old, nullptr);
  EXPECT_GE(slept, 300ms);
}

// ---- query_gdbus against stand-in programs ------------------------------------

TEST(GdbusProgram, ArgumentsStreamsAndOutput) {
  TempDirectory dir;
  // The script leaves its evidence next to itself: one argument per line, and the targets of its
  // own descriptors 0 and 2, read through the shell's pid. The line sent to stderr must not turn
  // up in the reply.
  auto program = write_script(dir.path(), "fake-gdbus",
                              "d=$(dirname \"$0\")\n"
                              "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$d/args\"\n"
                              "readlink /proc/$$/fd/0 > \"$d/stdin\"\n"
                              "readlink /proc/$$/fd/2 > \"$d/stderr\"\n"
                              "echo noise >&2\n"
                              "printf '(uint64 123456,)\\n'\n");
  auto reply = query_gdbus("org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core",
                           "org.gnome.Mutter.IdleMonitor.GetIdletime", {program.string(), 5s});
  ASSERT_TRUE(reply.has_value());
  // The newline is kept; trimming is the parser's work.
  EXPECT_EQ(*reply, "(uint64 123456,)\n");
  EXPECT_EQ(testing::file_text(dir.path() / "args"),
            "call\n--session\n--timeout\n1\n--dest\norg.gnome.Mutter.IdleMonitor\n"
            "--object-path\n/org/gnome/Mutter/IdleMonitor/Core\n"
            "--method\norg.gnome.Mutter.IdleMonitor.GetIdletime\n");
  EXPECT_EQ(testing::file_text(dir.path() / "stdin"), "/dev/null\n");
  EXPECT_EQ(testing::file_text(dir.path() / "stderr"), "/dev/null\n");
}

TEST(GdbusProgram, FailuresAreNoAnswer) {
  TempDirectory dir;
  struct Case {
    const char* name;
    const char* body;
  };
  // Both scripts print a well-formed reply first, so only the way they end can make the query
  // fail.
  const Case cases[] = {
      {"exit-1", "printf '(uint64 5,)\\n'\nexit 1\n"},
      {"killed", "printf '(true,)\\n'\nkill -9 $$\n"},
  };
  for (const auto& c : cases) {
    auto program = write_script(dir.path(), c.name, c.body);
    EXPECT_FALSE(query_gdbus("a.b", "/a", "a.b.C", {program.string(), 5s}).has_value()) << c.name;
  }
  EXPECT_FALSE(query_gdbus("a.b", "/a", "a.b.C", {(dir.path() / "missing").string(), 5s}));

  // Not found through the search path.
  ScopedEnv env;
  // This directory holds the two scripts above but no gdbus, so the default program cannot be
  // found.
  env.set("PATH", dir.path().string());
  EXPECT_FALSE(query_gdbus("a.b", "/a", "a.b.C").has_value());
}

TEST(GdbusProgram, OutputIsDecodedWithReplacement) {
  TempDirectory dir;
  // Octal 377 is a byte that UTF-8 does not use, and 342 202 are the first two bytes of a
  // three-byte character cut off by the end of output. Each of the two faults becomes one U+FFFD,
  // written below as EF BF BD.
  auto program = write_script(dir.path(), "bytes", "printf '(\\377true,)\\342\\202'\n");
  EXPECT_EQ(query_gdbus("a.b", "/a", "a.b.C", {program.string(), 5s}),
            std::optional<std::string>("(\xEF\xBF\xBDtrue,)\xEF\xBF\xBD"));
}

// A zombie counts as gone: it has ended and only waits to be reaped, which is up to its parent.
bool gone_or_zombie(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string line;
  std::getline(stat, line);
  // The program name stands in brackets and may itself contain one, so the last bracket is taken.
  // In "412 (sleep) Z 1" the state letter is two places after it.
  auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

TEST(GdbusProgram, AHangingProgramIsKilledWithItsGroup) {
  TempDirectory dir;
  // Each script records the pid of a background sleep. Killing just the shell would leave that
  // sleep running for its full minute, so its end shows that the whole group was killed.
  const std::pair<const char*, const char*> cases[] = {
      // Keeps its output open while it hangs.
      {"hangs", "sleep 60 &\necho $! > \"$(dirname \"$0\")/hangs.child\"\nprintf partial\nwait\n"},
      // Closes its output, then does not exit.
      {"lingers",
       "exec >&-\nsleep 60 &\necho $! > \"$(dirname \"$0\")/lingers.child\"\nwait\n"},
  };
  for (const auto& [name, body] : cases) {
    auto program = write_script(dir.path(), name, body);
    EXPECT_FALSE(query_gdbus("a.b", "/a", "a.b.C", {program.string(), 500ms}).has_value()) << name;
    pid_t child = std::stoi(testing::file_text(dir.path() / (std::string(name) + ".child")));
    bool gone = false;
    // The kill takes effect in its own time, so the child gets up to five seconds, looked at every
    // 10 ms.
    for (int i = 0; i < 500 && !gone; ++i) {
      gone = gone_or_zombie(child);
      if (!gone) std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(gone) << name << ": the program's own child survived";
  }
}

// ---- the real gdbus on a real session bus ---------------------------------------

class IdleOnSessionBus : public ::testing::Test {
 protected:
  void SetUp() override {
    bus_ = PrivateSessionBus::start();
    // Skipping in SetUp also keeps the test body from running, so the tests may rely on a bus
    // being there.
    if (!bus_) GTEST_SKIP() << "no dbus-daemon to run a session bus";
    log_ = dir_.path() / "calls.log";
    // Creates an empty log, so that calls() has a file to read before a service has written to it.
    std::ofstream(log_).flush();
  }

  // Starts the stand-in desktop services with `args` and waits until they own
  // their names.
  void serve(std::vector<std::string> args) {
    std::vector<std::string> argv = {KESTROVA_TEST_PYTHON, KESTROVA_BUS_SERVICES,
                                     "--log", log_.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    services_ = TestChild::start(argv);
    ASSERT_TRUE(services_.has_value());
    ASSERT_EQ(services_->read_line(20s), std::optional<std::string>("ready"));
  }

  void stop_serving() { services_.reset(); }

  std::string calls() const { return testing::file_text(log_); }

  IdleReading poll() {
    return poll_idle([](std::string_view d, std::string_view p, std::string_view m) {
      return query_gdbus(d, p, m);
    });
  }

  // Members are destroyed in reverse order: the services end first, then the bus they are
  // connected to, and last the directory that holds their log.
  TempDirectory dir_;
  std::unique_ptr<PrivateSessionBus> bus_;
  std::filesystem::path log_;
  std::optional<TestChild> services_;
};

const char* const kMutterLog = "org.gnome.Mutter.IdleMonitor.GetIdletime\n";
const char* const kFreedesktopLog = "org.freedesktop.ScreenSaver.GetActive\n";
const char* const kGnomeLog = "org.gnome.ScreenSaver.GetActive\n";

TEST_F(IdleOnSessionBus, IdleTimeAnswersAndNoScreenSaverIsAsked) {
  // All three services are on offer here; the log proves that the two screen savers were not
  // asked.
  serve({"--idle-ms", "123456", "--freedesktop", "true", "--gnome", "true"});
  EXPECT_EQ(poll(), IdleReading::input(123));
  EXPECT_EQ(calls(), kMutterLog);
}

TEST_F(IdleOnSessionBus, IdleTimeBelowASecond) {
  serve({"--idle-ms", "999"});
  EXPECT_EQ(poll(), IdleReading::input(0));
}

TEST_F(IdleOnSessionBus, OnlyTheScreenSaverAnswers) {
  struct Case {
    std::vector<std::string> args;
    IdleReading want;
    std::string calls;
  };
  // No service owns the idle monitor's name in these cases, so that first query leaves no line in
  // the log.
  const Case cases[] = {
      {{"--freedesktop", "true"}, IdleReading::locked(), kFreedesktopLog},
      {{"--freedesktop", "false", "--gnome", "true"}, IdleReading::unlocked(), kFreedesktopLog},
      {{"--gnome", "true"}, IdleReading::locked(), kGnomeLog},
      {{"--gnome", "false"}, IdleReading::unlocked(), kGnomeLog},
  };
  for (const auto& c : cases) {
    // The log is shared by all cases of this test and has to be emptied before each.
    std::ofstream(log_, std::ios::trunc).flush();
    serve(c.args);
    EXPECT_EQ(poll(), c.want) << c.args[0];
    EXPECT_EQ(calls(), c.calls) << c.args[0];
    stop_serving();
  }
}

TEST_F(IdleOnSessionBus, IdleMonitorErrorFallsThroughToTheScreenSaver) {
  // The failing call is still logged, which tells it apart from a service that is not there.
  serve({"--idle-fails", "--freedesktop", "true"});
  EXPECT_EQ(poll(), IdleReading::locked());
  EXPECT_EQ(calls(), std::string(kMutterLog) + kFreedesktopLog);
}

TEST_F(IdleOnSessionBus, IdleMonitorThatNeverRepliesTimesOut) {
  // The service logs the call and keeps silent; the poll moves on once the query has timed out.
  serve({"--idle-never-answers", "--gnome", "true"});
  EXPECT_EQ(poll(), IdleReading::locked());
  EXPECT_EQ(calls(), std::string(kMutterLog) + kGnomeLog);
}

TEST_F(IdleOnSessionBus, NothingAnswers) { EXPECT_EQ(poll(), IdleReading::none()); }

TEST_F(IdleOnSessionBus, MonitorFollowsServicesComingAndGoing) {
  IdleState state;
  std::vector<IdleReading> seen;
  int polls = 0;
  GdbusQuery query = [](std::string_view d, std::string_view p, std::string_view m) {
    return query_gdbus(d, p, m);
  };
  // Each step prepares the bus for the next poll: empty at first, then 61000 ms of idle time, then
  // an unlocked screen saver, then empty again. The old services are stopped before new ones
  // start, or the idle monitor would go on answering first.
  run_idle_monitor(state, query, [&](std::chrono::nanoseconds) {
    seen.push_back(state.load());
    switch (++polls) {
      case 1: serve({"--idle-ms", "61000"}); return true;
      case 2: stop_serving(); serve({"--freedesktop", "false"}); return true;
      case 3: stop_serving(); return true;
      default: return false;
    }
  });
  EXPECT_EQ(seen, (std::vector<IdleReading>{IdleReading::none(), IdleReading::input(61),
                                            IdleReading::unlocked(), IdleReading::none()}));
}

TEST_F(IdleOnSessionBus, StartedMonitorPublishesIntoTheSharedWord) {
  // Served before the monitor starts, so that its first poll already finds an answer.
  serve({"--idle-ms", "7000"});
  IdleState& state = process_idle_state();  // outlives the detached thread
  ASSERT_TRUE(start_idle_monitor(state).ok());
  // The reading comes from another thread, so wait up to ten seconds for it. This relies on the
  // shared state still being none when the test begins.
  for (int i = 0; i < 1000 && state.load() == IdleReading::none(); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(state.load(), IdleReading::input(7));
}

}  // namespace
}  // namespace kestrova

// The idle monitor: asks the desktop over D-Bus (through the `gdbus` command
// line tool, no library connection) how long the user has been away or
// whether the screen is locked, and publishes the answer in IdleState every
// poll, forever.
//
// A missing `gdbus`, a missing service, a dead bus, a time-out, an error reply
// or an odd reply is "no answer" for that query and never stalls the monitor:
// each call carries gdbus's own one-second time-out, and a gdbus that still
// has not finished after kGdbusKillAfter is killed (with its process group).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"
#include "schedule/idle_state.h"

namespace kestrova {

inline constexpr std::chrono::milliseconds kGdbusKillAfter{3000};
inline constexpr std::chrono::seconds kIdlePollPause{2};

// How query_gdbus runs the tool; tests point `program` at a stand-in.
struct GdbusRunner {
  std::string program = "gdbus";  // looked up through PATH when it has no slash
  std::chrono::milliseconds kill_after = kGdbusKillAfter;
};

// The argument vector after the program name: call --session --timeout 1
// --dest D --object-path P --method M.
std::vector<std::string> gdbus_call_arguments(std::string_view dest, std::string_view path,
                                              std::string_view method);

// Runs the tool with those arguments, stdin and stderr on /dev/null. Returns
// its standard output (invalid UTF-8 replaced by U+FFFD) when it exits with
// status 0; nothing when it cannot start, fails, dies or is killed.
std::optional<std::string> query_gdbus(std::string_view dest, std::string_view path,
                                       std::string_view method, const GdbusRunner& runner = {});

// "(uint64 N,)" (white space around it allowed) with N a decimal that fits
// 64 bits gives N; anything else gives nothing.
std::optional<std::uint64_t> parse_idletime_reply(std::string_view reply);
// Contains "true": locked; else contains "false": unlocked; else nothing.
std::optional<IdleReading> parse_screensaver_reply(std::string_view reply);

// One D-Bus query: destination, object path, method -> reply text or nothing.
using GdbusQuery = std::function<std::optional<std::string>(
    std::string_view dest, std::string_view path, std::string_view method)>;

// One poll: Mutter's idle time, else the freedesktop screen saver, else the
// GNOME screen saver, else none. Later queries are skipped once one answers.
IdleReading poll_idle(const GdbusQuery& query);

// Pauses for the given time; returns false to end the loop (the real one
// always returns true).
using IdleSleeper = std::function<bool(std::chrono::nanoseconds)>;

// Sleeps on the monotonic clock; an interrupted sleep continues for the rest.
void sleep_monotonic(std::chrono::nanoseconds duration);

// The monitor loop: poll, store, pause kIdlePollPause; until `sleeper` says stop.
void run_idle_monitor(IdleState& state, const GdbusQuery& query, const IdleSleeper& sleeper);

// Starts the real monitor on a detached thread (real gdbus, monotonic sleep)
// writing `state`, which must live until the process ends.
Status start_idle_monitor(IdleState& state);

}  // namespace kestrova

#include "schedule/idle_monitor.h"

#include <time.h>
#include <unistd.h>

#include <system_error>
#include <thread>

#include "platform/run_captured.h"
#include "platform/text.h"
#include "platform/utf8.h"

namespace kestrova {
namespace {

using Clock = std::chrono::steady_clock;

// A reply is a few dozen bytes; a tool that floods us is not answering.
constexpr std::size_t kMaxReplyBytes = 64 * 1024;

std::optional<std::string> run_and_capture(const std::string& program,
                                           const std::vector<std::string>& args,
                                           std::chrono::milliseconds kill_after) {
  const auto deadline = Clock::now() + kill_after;
  SpawnOptions options;
  options.args.push_back(program);
  options.args.insert(options.args.end(), args.begin(), args.end());
  options.search_path = true;
  // Own process group, so a hung tool is killed with anything it started.
  options.new_process_group = true;
  Result<std::string> output = run_captured(std::move(options), deadline, kMaxReplyBytes);
  if (!output.ok()) return std::nullopt;
  return decode_utf8_lossy(*output);
}

}  // namespace

std::vector<std::string> gdbus_call_arguments(std::string_view dest, std::string_view path,
                                              std::string_view method) {
  return {"call",          "--session",        "--timeout", "1",
          "--dest",        std::string(dest),  "--object-path", std::string(path),
          "--method",      std::string(method)};
}

std::optional<std::string> query_gdbus(std::string_view dest, std::string_view path,
                                       std::string_view method, const GdbusRunner& runner) {
  return run_and_capture(runner.program, gdbus_call_arguments(dest, path, method),
                         runner.kill_after);
}

std::optional<std::uint64_t> parse_idletime_reply(std::string_view reply) {
  std::string_view s = trim_ascii(reply, " \t\n\r");
  constexpr std::string_view kPrefix = "(uint64 ";
  constexpr std::string_view kSuffix = ",)";
  if (s.size() <= kPrefix.size() + kSuffix.size() || s.substr(0, kPrefix.size()) != kPrefix ||
      s.substr(s.size() - kSuffix.size()) != kSuffix) {
    return std::nullopt;
  }
  std::string_view digits = s.substr(kPrefix.size(), s.size() - kPrefix.size() - kSuffix.size());
  std::uint64_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - d) / 10) return std::nullopt;
    value = value * 10 + d;
  }
  return value;
}

std::optional<IdleReading> parse_screensaver_reply(std::string_view reply) {
  if (reply.find("true") != std::string_view::npos) return IdleReading::locked();
  if (reply.find("false") != std::string_view::npos) return IdleReading::unlocked();
  return std::nullopt;
}

IdleReading poll_idle(const GdbusQuery& query) {
  if (auto reply = query("org.gnome.Mutter.IdleMonitor", "/org/gnome/Mutter/IdleMonitor/Core",
                         "org.gnome.Mutter.IdleMonitor.GetIdletime")) {
    if (auto ms = parse_idletime_reply(*reply)) return IdleReading::input(*ms / 1000);
  }
  if (auto reply = query("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                         "org.freedesktop.ScreenSaver.GetActive")) {
    if (auto lock = parse_screensaver_reply(*reply)) return *lock;
  }
  if (auto reply = query("org.gnome.ScreenSaver", "/org/gnome/ScreenSaver",
                         "org.gnome.ScreenSaver.GetActive")) {
    if (auto lock = parse_screensaver_reply(*reply)) return *lock;
  }
  return IdleReading::none();
}

void sleep_monotonic(std::chrono::nanoseconds duration) {
  struct timespec deadline {};
  ::clock_gettime(CLOCK_MONOTONIC, &deadline);
  auto total = std::chrono::nanoseconds(deadline.tv_nsec) + duration;
  deadline.tv_sec += static_cast<time_t>(std::chrono::duration_cast<std::chrono::seconds>(total).count());
  deadline.tv_nsec = static_cast<long>((total % std::chrono::seconds(1)).count());
  // An absolute deadline: after a signal the sleep goes on for what is left.
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
  }
}

void run_idle_monitor(IdleState& state, const GdbusQuery& query, const IdleSleeper& sleeper) {
  do {
    state.store(poll_idle(query));
  } while (sleeper(kIdlePollPause));
}

Status start_idle_monitor(IdleState& state) {
  try {
    std::thread([&state] {
      GdbusQuery query = [](std::string_view dest, std::string_view path, std::string_view method) {
        return query_gdbus(dest, path, method);
      };
      run_idle_monitor(state, query, [](std::chrono::nanoseconds d) {
        sleep_monotonic(d);
        return true;
      });
    }).detach();
  } catch (const std::system_error& e) {
    return Error(std::string("Cannot start the idle monitor: ") + e.what());
  }
  return Status::Ok();
}

}  // namespace kestrova

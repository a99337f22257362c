#include "schedule/idle_monitor.h"

#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <thread>

#include "process/spawn.h"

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
  options.out = StdioAction::pipe();
  // Own process group, so a hung tool is killed with anything it started:
  // dropping the child before it was reaped kills the group and reaps it.
  options.new_process_group = true;
  Result<Child> tool = spawn(options);
  if (!tool.ok()) return std::nullopt;

  std::string output;
  char buffer[4096];
  const int out = tool->out().get();
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::nullopt;  // the tool is killed on the way out
    struct pollfd pfd = {out, POLLIN, 0};
    int ready = ::poll(&pfd, 1, static_cast<int>(left.count()) + 1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (ready == 0) continue;  // the deadline check above ends it
    ssize_t n = ::read(out, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    if (output.size() + static_cast<std::size_t>(n) > kMaxReplyBytes) return std::nullopt;
    output.append(buffer, static_cast<std::size_t>(n));
  }

  // End of output; now the exit, on the same deadline.
  if (!tool->wait_until(deadline)) return std::nullopt;
  Result<ExitStatus> status = tool->reap();
  if (!status.ok() || !status->success()) return std::nullopt;
  return decode_utf8_lossy(output);
}

std::string_view trim_space(std::string_view s) {
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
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

std::string decode_utf8_lossy(std::string_view bytes) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  while (i < n) {
    unsigned char b = at(i);
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b >= 0xC2 && b <= 0xDF) {
      need = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      need = 2;
      if (b == 0xE0) lo = 0xA0;   // no overlong forms
      if (b == 0xED) hi = 0x9F;   // no surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
      need = 3;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;   // nothing above U+10FFFF
    } else {
      out += kReplacement;
      ++i;
      continue;
    }
    // Take the longest valid prefix of the sequence; a broken one becomes a
    // single replacement character and the byte that broke it is read again.
    std::size_t len = 1;
    while (len <= need && i + len < n) {
      unsigned char c = at(i + len);
      unsigned char l = len == 1 ? lo : 0x80, h = len == 1 ? hi : 0xBF;
      if (c < l || c > h) break;
      ++len;
    }
    if (len == need + 1) {
      out.append(bytes.substr(i, len));
    } else {
      out += kReplacement;
    }
    i += len;
  }
  return out;
}

std::optional<std::uint64_t> parse_idletime_reply(std::string_view reply) {
  std::string_view s = trim_space(reply);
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

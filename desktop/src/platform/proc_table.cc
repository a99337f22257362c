#include "platform/proc_table.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <string>
#include <utility>

#include "platform/fd_io.h"
#include "platform/text.h"
#include "platform/unique_dir.h"
#include "platform/unique_fd.h"

namespace kestrova {
namespace {

// Next white-space-separated field of `rest`, consuming it.
std::string_view next_field(std::string_view& rest) {
  const std::size_t start = std::min(rest.find_first_not_of(kAsciiSpace), rest.size());
  const std::size_t end = std::min(rest.find_first_of(kAsciiSpace, start), rest.size());
  std::string_view field = rest.substr(start, end - start);
  rest.remove_prefix(end);
  return field;
}

template <typename Number>
std::optional<Number> whole_number(std::string_view text) {
  Number value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// A stat file is one short line; a whole page is plenty.
constexpr std::size_t kStatFileLimit = 4096;

// The file's text, or nothing when it cannot be read (the process is gone).
std::optional<std::string> read_stat_file(int dir_fd, const char* name) {
  UniqueFd fd(::openat(dir_fd, name, O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  Result<std::string> text = read_all(fd.get(), kStatFileLimit);
  if (!text.ok()) return std::nullopt;
  return std::move(*text);
}

// Fields after the name up to the start time: state, ppid, pgrp, session,
// tty, tpgid, flags, four fault counts, four times, priority, nice, threads,
// itrealvalue, then the start time.
constexpr int kFieldsBeforeStartTime = 19;

}  // namespace

std::optional<ProcStat> parse_proc_stat(std::string_view text) {
  std::size_t close = text.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(close + 1);
  std::string_view state = next_field(rest);
  std::optional<std::int32_t> ppid = whole_number<std::int32_t>(next_field(rest));
  std::optional<std::int32_t> pgrp = whole_number<std::int32_t>(next_field(rest));
  if (state.empty() || !ppid || !pgrp) return std::nullopt;
  ProcStat stat{std::string(state), static_cast<pid_t>(*ppid), static_cast<pid_t>(*pgrp), 0};
  for (int i = 3; i < kFieldsBeforeStartTime; ++i) next_field(rest);
  if (auto start = whole_number<std::uint64_t>(next_field(rest))) stat.start_time = *start;
  return stat;
}

Result<ProcTable> read_proc_table() { return read_proc_table(::readdir); }

Result<ProcTable> read_proc_table(const ProcEntryReader& next_entry) {
  UniqueDir dir(::opendir("/proc"));
  if (!dir) return Error::os("/proc", errno);
  ProcTable table;
  for (;;) {
    // readdir tells its end from a failure only by errno.
    errno = 0;
    struct dirent* entry = next_entry(dir.get());
    if (entry == nullptr) {
      if (errno == 0) break;
      return Error::os("/proc", errno);
    }
    std::optional<std::int32_t> pid = whole_number<std::int32_t>(entry->d_name);
    if (!pid || *pid <= 0) continue;
    std::string name = std::string(entry->d_name) + "/stat";
    std::optional<std::string> text = read_stat_file(::dirfd(dir.get()), name.c_str());
    if (!text) continue;
    std::optional<ProcStat> stat = parse_proc_stat(*text);
    if (!stat) continue;
    table.push_back({static_cast<pid_t>(*pid), std::move(*stat)});
  }
  return table;
}

std::optional<ProcStat> read_proc_stat(pid_t pid) {
  UniqueFd proc(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!proc) return std::nullopt;
  std::optional<std::string> text = read_stat_file(proc.get(), (std::to_string(pid) + "/stat").c_str());
  if (!text) return std::nullopt;
  return parse_proc_stat(*text);
}

}  // namespace kestrova

#include "process/proc_stat.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <optional>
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

}  // namespace

std::optional<ProcStat> parse_proc_stat(std::string_view text) {
  std::size_t close = text.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(close + 1);
  std::string_view state = next_field(rest);
  std::string_view ppid = next_field(rest);
  std::string_view pgrp = next_field(rest);
  if (state.empty() || ppid.empty() || pgrp.empty()) return std::nullopt;
  std::int32_t group = 0;
  auto [end, ec] = std::from_chars(pgrp.data(), pgrp.data() + pgrp.size(), group);
  if (ec != std::errc() || end != pgrp.data() + pgrp.size()) return std::nullopt;
  return ProcStat{std::string(state), static_cast<pid_t>(group)};
}

Result<bool> process_group_alive(pid_t pgid) { return process_group_alive(pgid, ::readdir); }

Result<bool> process_group_alive(pid_t pgid, const ProcEntryReader& next_entry) {
  UniqueDir dir(::opendir("/proc"));
  if (!dir) return Error::os("/proc", errno);
  bool found = false;
  for (;;) {
    // readdir tells its end from a failure only by errno.
    errno = 0;
    struct dirent* entry = next_entry(dir.get());
    if (entry == nullptr) {
      if (errno == 0) break;
      return Error::os("/proc", errno);
    }
    std::string name = std::string(entry->d_name) + "/stat";
    std::optional<std::string> text = read_stat_file(::dirfd(dir.get()), name.c_str());
    if (!text) continue;
    std::optional<ProcStat> stat = parse_proc_stat(*text);
    if (!stat || stat->state == "Z") continue;
    if (stat->pgrp == pgid) {
      found = true;
      break;
    }
  }
  return found;
}

}  // namespace kestrova

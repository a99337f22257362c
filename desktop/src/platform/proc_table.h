// The kernel's process table as /proc shows it: one parsed stat line per
// process, read in one pass. The termination of the worker and its watchdog
// judge from it which processes belong to a session and whether any is left.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace kestrova {

// The fields of a /proc/<pid>/stat line that are read here.
struct ProcStat {
  std::string state;  // e.g. "R", "S", "Z"
  pid_t ppid = 0;
  pid_t pgrp = 0;
  // Clock ticks after boot; with the pid it names one process for good, since
  // an id is never handed out twice within one tick. 0 when the line is cut short.
  std::uint64_t start_time = 0;
};
// Fields are taken after the last ")" (the name may hold spaces and
// parentheses). nullopt when there is no ")", fewer than three fields follow,
// or the parent or group field is not a signed 32-bit decimal number.
std::optional<ProcStat> parse_proc_stat(std::string_view text);

// One process for good: its id and its start time.
struct ProcId {
  pid_t pid = 0;
  std::uint64_t start_time = 0;
  auto operator<=>(const ProcId&) const = default;
};

struct ProcEntry {
  pid_t pid = 0;
  ProcStat stat;
  ProcId id() const { return {pid, stat.start_time}; }
  // Running or able to run: anything but a zombie.
  bool live() const { return stat.state != "Z"; }
};
using ProcTable = std::vector<ProcEntry>;

// Returns the next entry of the listing, or nullptr at the end, or nullptr
// with errno set when the listing fails (readdir's contract).
using ProcEntryReader = std::function<struct dirent*(DIR*)>;

// Every process /proc lists whose stat line could be read and parsed (one
// that goes meanwhile is skipped). A listing that fails part-way is that
// error, never a shorter table.
Result<ProcTable> read_proc_table();
Result<ProcTable> read_proc_table(const ProcEntryReader& next_entry);

// The stat line of one process now, nullopt once it is gone (or unreadable).
std::optional<ProcStat> read_proc_stat(pid_t pid);

}  // namespace kestrova

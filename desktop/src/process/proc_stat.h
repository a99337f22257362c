// The /proc scan behind a worker's confirmed end: whether any live member of
// a process group is left, and the parser for the /proc/<pid>/stat lines it
// reads.
#pragma once

#include <dirent.h>
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace kestrova {

// Whether any live, non-zombie process has process group `pgid`, from /proc.
// A listing that fails part-way is that error, never a "no".
Result<bool> process_group_alive(pid_t pgid);

// The same with the listing's reader given (readdir in the one above): it
// returns the next entry, or nullptr at the end, or nullptr with errno set
// when the listing fails.
using ProcEntryReader = std::function<struct dirent*(DIR*)>;
Result<bool> process_group_alive(pid_t pgid, const ProcEntryReader& next_entry);

// The fields of a /proc/<pid>/stat line that the group scan needs.
struct ProcStat {
  std::string state;  // e.g. "R", "S", "Z"
  pid_t pgrp = 0;
};
// Fields are taken after the last ")" (the name may hold spaces and
// parentheses). nullopt when there is no ")", fewer than three fields follow,
// or the group field is not a signed 32-bit decimal number.
std::optional<ProcStat> parse_proc_stat(std::string_view text);

}  // namespace kestrova

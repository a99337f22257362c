// Whether any live member of a process group is left, from the process
// table (platform/proc_table.h holds the stat-line parser it reads with).
#pragma once

#include <sys/types.h>

#include "platform/error.h"
#include "platform/proc_table.h"

namespace kestrova {

// Whether any live, non-zombie process has process group `pgid`, from /proc.
// A listing that fails part-way is that error, never a "no".
Result<bool> process_group_alive(pid_t pgid);

// The same with the listing's reader given (readdir in the one above).
Result<bool> process_group_alive(pid_t pgid, const ProcEntryReader& next_entry);

}  // namespace kestrova

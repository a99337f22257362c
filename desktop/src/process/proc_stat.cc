/*
 * Reads the whole process table, then looks for a live entry in the group; a failed read is
 * returned before any matching.
 */
#include "process/proc_stat.h"

#include <algorithm>

namespace kestrova {

Result<bool> process_group_alive(pid_t pgid) { return process_group_alive(pgid, ::readdir); }

Result<bool> process_group_alive(pid_t pgid, const ProcEntryReader& next_entry) {
  Result<ProcTable> table = read_proc_table(next_entry);
  if (!table.ok()) return table.error();
  // An empty table gives false.
  return std::any_of(table->begin(), table->end(),
                     [pgid](const ProcEntry& e) { return e.live() && e.stat.pgrp == pgid; });
}

}  // namespace kestrova

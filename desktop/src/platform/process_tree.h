// Ending a tree of processes that may have left its process group or its
// session: the parent links of the process table say who belongs to it,
// and every signal goes to exactly the process that was seen, never to a
// later holder of its id.
//
// Orphans keep the tree together only under a child subreaper: a process
// that has set it adopts the orphaned descendants (a double fork, a dead
// parent) instead of the system's init. The worker sets it, so while it
// lives everything its miner starts stays below it; the shell sets it, so a
// worker's orphans reach it rather than leaving the tree for good.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <set>
#include <vector>

#include "platform/error.h"
#include "platform/proc_table.h"

namespace kestrova {

// Makes this process adopt the orphans among its descendants.
Status become_child_subreaper();

// The processes of `table` below one of `roots` by parent links, nearest
// first; the roots themselves are not included.
ProcTable descendants_of(const ProcTable& table, const std::vector<pid_t>& roots);

// Sends `signal` to the process `entry` names, only while its id still
// belongs to that process (its start time is checked through a pidfd held
// meanwhile). False when it is gone or the signal could not be sent.
bool signal_exactly(const ProcEntry& entry, int signal);

// Collects `entry` when it is a zombie child of this process; false when it
// is not (or no longer) that one.
bool reap_exactly(const ProcEntry& entry);

// The table, read again; the real one is read_proc_table.
using ProcScan = std::function<Result<ProcTable>()>;
// Which processes of a table belong to the tree being ended.
using TreeMembers = std::function<ProcTable(const ProcTable&)>;

// Freezes the tree, then kills it: SIGSTOP to every live member `members`
// picks from a fresh table, over and over until a table shows no member that
// was not sent it yet (a stopped process starts nothing, so the tree cannot
// outgrow the scan), then SIGKILL to each of them, in the order seen, those
// for which `kill_now` holds. Gives up on the freezing at `deadline` and
// kills what it has. Returns every member seen, or the error of a scan
// (after the kills of those already stopped).
Result<ProcTable> freeze_and_kill(const ProcScan& scan, const TreeMembers& members,
                                  std::chrono::steady_clock::time_point deadline,
                                  const std::function<bool(const ProcEntry&)>& kill_now);

// The worker's end of its own tree: freezes and kills every descendant of
// this process, then collects its zombie children and waits, until
// `deadline`, for the last descendant to go. Only for a process whose other
// children have all been collected already: it collects any child.
Status end_own_descendants(std::chrono::steady_clock::time_point deadline);

}  // namespace kestrova

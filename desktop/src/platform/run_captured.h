// Running a helper program to its end for what it prints: a child that
// outlives its deadline or prints too much is killed (with its group, when it
// leads one) and collected, so no helper is ever left behind.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "platform/error.h"
#include "platform/spawn.h"

namespace kestrova {

// Runs a program to its end and returns what it wrote on its standard output
// (`options.out` becomes a pipe). It must exit with 0 by `deadline`, writing
// at most `max_bytes`; otherwise an error ("Timed out", "File too large", or
// how it ended), and a child still running is killed with its group, when it
// leads one, and collected.
Result<std::string> run_captured(SpawnOptions options, std::chrono::steady_clock::time_point deadline,
                                 std::size_t max_bytes);

}  // namespace kestrova

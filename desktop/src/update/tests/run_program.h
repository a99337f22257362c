// Runs an outside program from an argument vector and collects its output.
#pragma once

#include <string>
#include <vector>

namespace kestrova::testing {

struct ProgramRun {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// argv[0] is looked up in PATH when it has no "/". Standard input is /dev/null.
ProgramRun run_program(const std::vector<std::string>& argv);

}  // namespace kestrova::testing

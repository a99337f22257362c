// The stand-in management library's two files in a test's folder: the cards
// it reports (see tests/support/stand_in_nvml) and the log of its calls.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/program.h"

namespace kestrova::testing {

class StandInCards {
 public:
  explicit StandInCards(std::filesystem::path dir) : dir_(std::move(dir)) {}
  // The variables that point the stand-in at these files.
  EnvChanges env() const;
  // Replaces what the cards report, whole, so no read sees half of it.
  void write(const std::string& text) const;
  // The library's calls of one kind ("init", "count", "shutdown"), as
  // monotonic milliseconds.
  std::vector<long long> calls(const std::string& what) const;

 private:
  std::filesystem::path dir_;
};

}  // namespace kestrova::testing

#include "tests/support/stand_in_cards.h"

#include <sstream>

#include "tests/support/files.h"

namespace kestrova::testing {

EnvChanges StandInCards::env() const {
  return {{"STAND_IN_NVML_CARDS", (dir_ / "cards").string()},
          {"STAND_IN_NVML_LOG", (dir_ / "nvml.log").string()}};
}

void StandInCards::write(const std::string& text) const {
  write_file(dir_ / "cards.new", text);
  // The new text is written in the same folder because rename() replaces a file atomically only
  // within one filesystem.
  std::filesystem::rename(dir_ / "cards.new", dir_ / "cards");
}

std::vector<long long> StandInCards::calls(const std::string& what) const {
  std::istringstream log(file_text(dir_ / "nvml.log"));
  std::vector<long long> out;
  std::string name;
  long long at = 0;
  // With "init 1200" and "count 1250" logged, asking for "count" gives {1250}; a missing log gives
  // an empty list.
  while (log >> name >> at) {
    if (name == what) out.push_back(at);
  }
  return out;
}

}  // namespace kestrova::testing

/*
 * Gives a test its own directory and environment settings, both undone on destruction, plus small
 * helpers for looking at the files that result.
 */
#include "tests/support/temp_env.h"

#include <algorithm>
#include <cstdlib>

namespace kestrova::testing {

TempDirectory::TempDirectory() {
  // A writable array, because mkdtemp() replaces the X characters in place.
  char pattern[] = "/tmp/kestrova-test-XXXXXX";
  if (!mkdtemp(pattern)) std::abort();
  path_ = pattern;
}

TempDirectory::~TempDirectory() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

ScopedEnv::~ScopedEnv() {
  for (const auto& [name, value] : saved_) {
    if (value) setenv(name.c_str(), value->c_str(), 1);
    else unsetenv(name.c_str());
  }
}

void ScopedEnv::set(const std::string& name, const std::optional<std::string>& value) {
  // Only the first change saves the old value: a variable that was "a", then set to "b" and "c",
  // goes back to "a".
  if (!saved_.count(name)) {
    const char* old = std::getenv(name.c_str());
    saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
  }
  if (value) setenv(name.c_str(), value->c_str(), 1);
  else unsetenv(name.c_str());
}

TempDataHome::TempDataHome() { env_.set("XDG_DATA_HOME", dir_.path().string()); }

std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.push_back(entry.path().filename());
  // Directory iteration has no specified order, so sorting makes comparisons repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

mode_t mode_of(const std::filesystem::path& path) {
  struct stat st {};
  // The mask keeps the setuid, setgid and sticky bits along with the nine permission bits.
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

}  // namespace kestrova::testing

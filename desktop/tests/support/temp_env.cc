#include "tests/support/temp_env.h"

#include <cstdlib>

namespace kestrova::testing {

TempDirectory::TempDirectory() {
  char pattern[] = "/tmp/kestrova-test-XXXXXX";
  if (!mkdtemp(pattern)) std::abort();
  path_ = pattern;
}

TempDirectory::~TempDirectory() {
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
  if (!saved_.count(name)) {
    const char* old = std::getenv(name.c_str());
    saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
  }
  if (value) setenv(name.c_str(), value->c_str(), 1);
  else unsetenv(name.c_str());
}

TempDataHome::TempDataHome() { env_.set("XDG_DATA_HOME", dir_.path().string()); }

}  // namespace kestrova::testing

// The worker name rule: the account name that mining pays, as the shell stores
// it and as the worker receives it on its command line.
#pragma once

#include <string_view>

namespace kestrova {

// True exactly when `name` is 3 to 20 bytes, each an ASCII letter, digit or
// "_". Nothing is trimmed.
bool valid_worker_name(std::string_view name);

}  // namespace kestrova

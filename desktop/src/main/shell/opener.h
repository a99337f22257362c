// The desktop's default handler for files and addresses, as the shell uses
// it (the real one is ui/launcher_opener).
#pragma once

#include <functional>
#include <string>

namespace kestrova {

// Hands a file path or an address to the desktop's default handler without
// waiting for it. `done`, if given, runs later on the caller's main context
// with true when the launcher ended with status 0, false when it failed or
// could not be started; never from inside open() itself.
class Opener {
 public:
  using Done = std::function<void(bool launched)>;
  virtual ~Opener() = default;
  virtual void open(const std::string& target, Done done) = 0;
};

}  // namespace kestrova

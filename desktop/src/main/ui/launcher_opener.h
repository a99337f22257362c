// The real Opener: the desktop's launcher (xdg-open) started without a
// shell and watched on the main context, so opening never blocks.
#pragma once

#include <memory>
#include <string>

#include "main/shell/seams.h"

namespace kestrova {

// Starts `program` (looked up on PATH) with the target as its one argument,
// from an argument vector, never through a shell, with its standard streams
// on /dev/null and no other descriptor of the shell, and returns at once. A
// child watch on the thread-default main context reaps it and runs `done`
// with whether it ended with status 0; a launcher that cannot be started gets
// `done(false)` from an idle callback. Launchers still running when the
// opener is dropped are reaped as they end, but their `done` no longer runs.
class LauncherOpener final : public Opener {
 public:
  explicit LauncherOpener(std::string program = "xdg-open") : program_(std::move(program)) {}
  void open(const std::string& target, Done done) override;

 private:
  std::string program_;
  std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
};

}  // namespace kestrova

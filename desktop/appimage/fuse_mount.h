// The image mounted read-only (nosuid, nodev) through FUSE, served by a
// thread of this process for as long as the owner lives: one thread, as the
// SquashFS reader's caches are not made to be shared between threads. It
// cannot be the main thread, which starts AppRun: the start waits for the
// program's exec, whose file the mount must serve.
//
// The mount always goes through fusermount3 (setuid, as on every desktop),
// as root too, so both take one path. A watchdog process beside the runtime
// detaches the mount and removes the mount point when the runtime dies,
// however it dies, so a runtime killed with SIGKILL leaves no mount behind;
// fusermount3's own auto_unmount is asked for too, which covers root if the
// watchdog is killed as well. Dropping the owner stops serving and detaches
// the mount (lazily: a process left inside it gets errors, never a hang).
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "appimage/appimage_file.h"
#include "platform/error.h"

namespace kestrova::appimage {

// Why this system cannot mount through FUSE at all (no /dev/fuse, no
// fusermount3 where libfuse looks for it), or empty when it can try.
std::string fuse_unavailable_reason();

class FuseMount {
 public:
  // Mounts `image` (which must outlive the mount) on the empty directory
  // `where`. The error carries what libfuse and fusermount3 said, as one line.
  static Result<FuseMount> mount(const SquashfsImage& image, const std::filesystem::path& where);
  FuseMount(FuseMount&&) noexcept;
  FuseMount& operator=(FuseMount&&) noexcept;
  ~FuseMount();

  // Readable once the serving thread has ended (the mount was taken away).
  int ended_fd() const;

 private:
  struct State;
  explicit FuseMount(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace kestrova::appimage

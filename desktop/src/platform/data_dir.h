// The application data directory and the instance locks kept in it.
//
// data_dir() is "KestrovaDesk" inside $XDG_DATA_HOME (used unchanged, even when
// empty or relative), else inside $HOME/.local/share; neither set is the error
// "Missing application data directory". It is resolved afresh on every call and
// creates nothing.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <variant>

#include "platform/error.h"
#include "platform/unique_fd.h"

namespace kestrova {

inline constexpr const char* kMissingDataDir = "Missing application data directory";

Result<std::filesystem::path> data_dir();

// Creates `path` (with `mode` before the umask) and any missing parents (mode
// 0777 before the umask). An existing directory is success and keeps its mode.
Status ensure_dir(const std::filesystem::path& path, mode_t mode = 0777);

// The outcome of acquire_instance_lock: the open descriptor that holds the lock
// (the lock ends when it is closed or the process ends), or busy.
struct LockAcquired {
  UniqueFd fd;
};
struct LockBusy {};
using InstanceLock = std::variant<LockAcquired, LockBusy>;

// An existing directory the program keeps its files in must be this user's:
// one owned by another user (or a link to one, or a link of theirs) is the
// error "{path} belongs to another user"; one that group or others may write
// to loses those write bits. A missing one is success.
Status claim_own_dir(const std::filesystem::path& path);

// Creates the data directory if needed (mode 0700: it holds the user's
// cookies, logs and the miner) and claims it and its "miners" folder
// (claim_own_dir), opens (creating, never truncating, mode 0600) the file
// `name` in it and takes an exclusive non-blocking flock on it.
Result<InstanceLock> acquire_instance_lock(const char* name);

}  // namespace kestrova

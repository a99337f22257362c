// Code the program loads (its shell module, its page bridge) comes only from
// places that nobody but root and the running user can write: otherwise
// another local user could plant a library there that runs as this user.
//
// The rule, applied to every entry the path passes through as the kernel
// would resolve it: each directory from "/" down, each symbolic link on the
// way (then everything its target passes through), and the file itself.
// - Every entry belongs to root or to the user.
// - A directory that its group or others may write is passed only when it
//   is sticky (like /tmp): there only an entry's owner, or the directory's,
//   can rename or remove the entry, and that entry must itself belong to
//   root or the user by the first rule. So a folder the user made in /tmp
//   (or the AppImage mount there) is theirs, one another user made is not.
// - The directory holding the target, and a target directory, is writable
//   by neither group nor others, sticky or not: anyone could add a file.
// - The target file is a regular file that group and others cannot write.
// Group-writable is refused even for a group that holds only the user: who
// belongs to a group is not known from the file system.
//
// The walk opens each entry itself (openat with O_NOFOLLOW, then fstat), so
// what was checked is what is used.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/unique_fd.h"

namespace kestrova {

// Why a path was refused: `reason` names the entry at fault ("/tmp/x is
// writable by other users", "/a/b: Permission denied").
struct PathRefusal {
  bool missing = false;  // an entry on the way does not exist
  std::string reason;
};

// `path` (absolute) opened O_RDONLY|O_NOFOLLOW|O_CLOEXEC when it passes the
// rule for `user`.
Result<UniqueFd, PathRefusal> open_trusted_file(const std::filesystem::path& path, uid_t user);

// The resolved path of `dir` (absolute) when it passes the rule for `user`
// and holds nothing but the file `only`, which passes it too. A directory
// that nobody else can write keeps holding just that file.
Result<std::filesystem::path, PathRefusal> trusted_dir_holding_only(const std::filesystem::path& dir,
                                                                    std::string_view only, uid_t user);

}  // namespace kestrova

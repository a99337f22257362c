// A directory only its user may enter: made if missing (parents too), and
// kept at mode 0700 whatever mode it had. It is for files that must not be
// read by others, such as the web view's session cookies.
#pragma once

#include <filesystem>

#include "platform/error.h"

namespace kestrova {

// Creates `dir` (and any missing parents, as ensure_dir does) and makes it
// 0700. A path that exists and is not a directory (a symbolic link included)
// is the error EEXIST; every error is Error::os with the path, whose message
// is the system's reason.
Status ensure_private_dir(const std::filesystem::path& dir);

}  // namespace kestrova

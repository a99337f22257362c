// The session log's name: the file in the application data directory where
// the worker writes the current session's miner output. The worker writes
// it; the shell only opens it for the user.
#pragma once

#include <string_view>

namespace kestrova {

inline constexpr std::string_view kSessionLogName = "miner-session.log";

}  // namespace kestrova

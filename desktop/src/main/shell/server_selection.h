// The choice, once per shell process, between the primary and the backup
// server origin.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace kestrova {

// GET origin + "/api/version" without following redirects, 6 seconds in all,
// trusting only `trust_pem`. True exactly for a 200 answer; the body is not read.
bool probe_server(const std::string& origin, std::string_view trust_pem);

// The primary when it answers, else the backup when it answers, else the
// primary. The backup is asked only when the primary fails.
std::string choose_server(const std::string& primary, const std::string& backup,
                          const std::function<bool(const std::string&)>& probe);

// Probes the built-in origins with the built-in trust list and stores the
// choice. Only the first call in a process selects; later calls do nothing.
void select_server();

// The stored choice, or the primary origin when none is stored.
std::string server_origin();

// True exactly when a choice is stored and it is the backup origin.
bool serving_backup();

}  // namespace kestrova

#include "main/shell/server_selection.h"

#include <atomic>
#include <chrono>
#include <mutex>

#include "platform/build_config.h"
#include "platform/http_client.h"

namespace kestrova {
namespace {

// Set once by select_server; read from any thread afterwards.
std::once_flag selection_once;
std::atomic<const std::string*> selected{nullptr};

}  // namespace

bool probe_server(const std::string& origin, std::string_view trust_pem) {
  HttpOptions options;
  options.trust_pem = trust_pem;
  options.max_redirects = 0;
  options.total_timeout = std::chrono::seconds(6);
  auto client = HttpClient::create(options);
  if (!client) return false;
  auto response = client->get(
      origin + "/api/version", 0, [](std::string_view) { return Status::Ok(); },
      [](long) { return false; });
  return response.ok() && response->status == 200;
}

std::string choose_server(const std::string& primary, const std::string& backup,
                          const std::function<bool(const std::string&)>& probe) {
  if (probe(primary)) return primary;
  if (probe(backup)) return backup;
  return primary;
}

void select_server() {
  std::call_once(selection_once, [] {
    auto probe = [](const std::string& origin) { return probe_server(origin, build::ca_bundle()); };
    // Lives for the rest of the process, like the choice it records.
    selected.store(new std::string(choose_server(std::string(build::kPrimaryOrigin),
                                                 std::string(build::kBackupOrigin), probe)));
  });
}

std::string server_origin() {
  const std::string* origin = selected.load();
  return origin ? *origin : std::string(build::kPrimaryOrigin);
}

bool serving_backup() {
  const std::string* origin = selected.load();
  return origin && *origin == build::kBackupOrigin;
}

}  // namespace kestrova

// The dev product server (tools/devserver) as a child process for one test:
// started on port 0 with its own state folder, stopped when dropped. Its
// control port gives the switches, queued page actions and the event log.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/spawn.h"
#include "tests/support/temp_env.h"

namespace kestrova::testing {

class DevServer {
 public:
  // extra_args are devserver switches such as "--update=required".
  explicit DevServer(const std::vector<std::string>& extra_args = {});
  ~DevServer();
  DevServer(const DevServer&) = delete;
  DevServer& operator=(const DevServer&) = delete;

  int port() const { return port_; }
  std::string proxy() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // GET /_control?<query>; returns the switches after the change.
  nlohmann::json control(const std::string& query);
  // Queues a page action: GET /_command?<query>, e.g. "do=click&sel=%23mainBtn".
  void command(const std::string& query);

  // Fetches events that arrived since the last fetch (kept in events()).
  void fetch_events();
  const std::vector<nlohmann::json>& events() const { return events_; }

  // Waits for an event at index >= from that satisfies pred, calling pump
  // between polls (the in-process tests run the GTK loop there). Returns the
  // event and sets from just past it.
  std::optional<nlohmann::json> wait_for(size_t& from, const std::function<bool(const nlohmann::json&)>& pred,
                                         std::chrono::milliseconds timeout,
                                         const std::function<void()>& pump = {});
  // The newest page snapshot whose path is given, waiting until pred holds for it.
  std::optional<nlohmann::json> wait_snapshot(const std::function<bool(const nlohmann::json&)>& pred,
                                              std::chrono::milliseconds timeout,
                                              const std::function<void()>& pump = {});

 private:
  std::string get(const std::string& target);

  TempDirectory state_;
  std::optional<Child> server_;  // its stdin pipe is the life line
  int port_ = 0;
  std::vector<nlohmann::json> events_;
};

// Whether a page snapshot shows the main button with this text.
bool button_is(const nlohmann::json& snapshot, const std::string& text);

// URL-encodes one query value.
std::string url_encode(const std::string& text);

}  // namespace kestrova::testing

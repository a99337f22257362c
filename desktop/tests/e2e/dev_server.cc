/*
 * Runs the dev server as a child process and talks to it over plain HTTP on one loopback port. The
 * constructor blocks until the child's first output line gives that port, which later requests
 * then use. Requests go out through get(), and what the server has logged is appended to events_,
 * which both waiting methods poll. The size of events_ doubles as the position asked for in the
 * next fetch, so entries must not be removed from it.
 */
#include "dev_server.h"

#include <signal.h>
#include <unistd.h>

#include <httplib.h>

#include <cstdio>
#include <stdexcept>
#include <thread>

namespace kestrova::testing {

DevServer::DevServer(const std::vector<std::string>& extra_args) {
  // A connection the server drops (a refused tunnel) must fail the request, not kill the test.
  signal(SIGPIPE, SIG_IGN);
  SpawnOptions options;
  options.args = {"python3", KESTROVA_SOURCE_DIR "/tools/devserver/devserver.py",
                  "--port", "0", "--build", KESTROVA_BUILD_DIR, "--state",
                  state_.path().string(), "--exit-with-stdin"};
  options.args.insert(options.args.end(), extra_args.begin(), extra_args.end());
  options.search_path = true;
  // Its standard input: it exits when our end closes, even if the test dies.
  options.in = StdioAction::pipe();
  options.out = StdioAction::pipe();
  options.err = StdioAction::inherit();
  Result<Child> child = spawn(options);
  if (!child.ok()) throw std::runtime_error("could not start the dev server: " + child.error().full_with_path());
  server_.emplace(std::move(*child));
  // First line: "Kestrova dev server listening on 127.0.0.1:PORT".
  std::string line;
  char c;
  while (read(server_->out().get(), &c, 1) == 1 && c != '\n') line += c;
  // Nothing reads this pipe after the first line, so it is closed rather than left to fill up and
  // block the server.
  server_->out().reset();
  auto colon = line.rfind(':');
  // rfind with position 0 is a starts-with test. A child that exits early leaves the line empty or
  // cut short and ends up here too.
  if (line.rfind("Kestrova dev server listening on 127.0.0.1:", 0) != 0 || colon == std::string::npos) {
    throw std::runtime_error("dev server did not report its port: " + line);
  }
  port_ = std::stoi(line.substr(colon + 1));
}

DevServer::~DevServer() {
  if (!server_) return;
  // Closing its input already tells the server to exit; the signal follows, and reaping leaves no
  // zombie behind.
  server_->in().reset();
  (void)server_->kill(SIGTERM);
  (void)server_->reap();
}

std::string DevServer::get(const std::string& target) {
  httplib::Client client("127.0.0.1", port_);
  client.set_read_timeout(10, 0);
  auto res = client.Get(target);
  // Throws only when no response arrives; any HTTP status counts as an answer.
  if (!res) throw std::runtime_error("dev server control request failed: " + target);
  return res->body;
}

nlohmann::json DevServer::control(const std::string& query) {
  return nlohmann::json::parse(get("/_control?" + query));
}

void DevServer::command(const std::string& query) { get("/_command?" + query); }

void DevServer::fetch_events() {
  auto doc = nlohmann::json::parse(get("/_events?since=" + std::to_string(events_.size())));
  for (auto& e : doc["events"]) events_.push_back(e);
}

std::optional<nlohmann::json> DevServer::wait_for(size_t& from,
                                                  const std::function<bool(const nlohmann::json&)>& pred,
                                                  std::chrono::milliseconds timeout,
                                                  const std::function<void()>& pump) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    fetch_events();
    for (; from < events_.size(); ++from) {
      // Rejected events are passed over for good: from advances past them, and after a timeout it
      // equals events_.size(). A match at index 7 leaves it at 8.
      if (pred(events_[from])) return events_[from++];
    }
    // Checked after a fetch and a scan, so a zero timeout still gets one look.
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    if (pump) {
      pump();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
}

std::optional<nlohmann::json> DevServer::wait_snapshot(const std::function<bool(const nlohmann::json&)>& pred,
                                                       std::chrono::milliseconds timeout,
                                                       const std::function<void()>& pump) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    fetch_events();
    for (auto it = events_.rbegin(); it != events_.rend(); ++it) {
      if ((*it)["kind"] == "page" && (*it)["report"].value("type", "") == "snapshot") {
        if (pred((*it)["report"])) return (*it)["report"];
        // Only the newest snapshot counts. If the page showed "Stop mining" and now shows "Start
        // mining", a wait for the former goes on.
        break;
      }
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    if (pump) {
      pump();
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
}

bool button_is(const nlohmann::json& s, const std::string& text) {
  return s.contains("button") && s["button"].is_object() && s["button"].contains("text") &&
         s["button"]["text"].is_string() && s["button"]["text"] == text;
}

std::string url_encode(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // Unsigned, because a negative char would be invalid for isalnum and would index before the hex
  // table. '[' is 0x5B: digits 5 and 11 give "%5B".
  for (unsigned char c : text) {
    if (isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

}  // namespace kestrova::testing

// A real WebKit view in this process with the page script injected the way the
// shell injects it (a frozen window.ipc, then the script at document start),
// and a scripted stand-in for the shell's side of the bridge: every request
// is recorded and answered from a table of replies set by the test.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

typedef struct _WebKitWebView WebKitWebView;
typedef struct _GtkWidget GtkWidget;

namespace kestrova::testing {

struct BridgeRequest {
  nlohmann::json message;  // {id, nonce, method, args} as posted
  std::string method() const { return message.value("method", ""); }
  nlohmann::json arg0() const {
    return message.contains("args") && !message["args"].empty() ? message["args"][0] : nlohmann::json();
  }
};

// What the stand-in shell does with a request: answer with a value, fail, or stay silent.
struct Reply {
  enum Kind { kValue, kFailure, kNone } kind = kValue;
  nlohmann::json value;
  static Reply value_of(nlohmann::json v) { return {kValue, std::move(v)}; }
  static Reply failure() { return {kFailure, "Desktop action failed. Check the miner or retry."}; }
  static Reply none() { return {kNone, nullptr}; }
};

class PageHarness {
 public:
  // proxy: the dev server's proxy URL; cert_pem: the dev server certificate.
  // all_frames injects into frames too (to test the script's own guard).
  PageHarness(const std::string& proxy, const std::string& cert_pem, bool all_frames = false);
  ~PageHarness();
  PageHarness(const PageHarness&) = delete;
  PageHarness& operator=(const PageHarness&) = delete;

  // Replies for a method; a function may look at the request.
  void on(const std::string& method, Reply reply);
  void on(const std::string& method, std::function<Reply(const BridgeRequest&)> fn);

  void load(const std::string& url);
  // Evaluates a JS expression in the page and returns its JSON value.
  nlohmann::json eval(const std::string& expression);
  // Runs statements in the page (no result).
  void run(const std::string& statements);
  // Sends a reply script for a request, as the shell would.
  void reply(const BridgeRequest& request, bool ok, const nlohmann::json& value);
  void reply_raw(const std::string& script);

  // Runs the GTK loop until pred holds or the time is up.
  bool until(const std::function<bool()>& pred, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  void pump(std::chrono::milliseconds time = std::chrono::milliseconds(50));

  const std::vector<BridgeRequest>& requests() const { return requests_; }
  std::vector<BridgeRequest> requests_for(const std::string& method) const;
  // Waits for a request of this method at index >= from.
  std::optional<BridgeRequest> wait_request(const std::string& method, size_t from = 0,
                                            std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // The page script text as compiled into the program.
  static std::string page_script();

  void handle_message(const std::string& text);

 private:
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::map<std::string, std::function<Reply(const BridgeRequest&)>> replies_;
  std::vector<BridgeRequest> requests_;
};

// The replies of a shell with a supported card, nothing running, signed-in page.
void default_replies(PageHarness& page);
// A schedule state object as the shell sends it.
nlohmann::json schedule_state(const std::string& mode, int from, int to, int idle_minutes, bool session = false,
                              bool running = false, const nlohmann::json& paused = nullptr,
                              const std::string& idle = "input");

}  // namespace kestrova::testing

/*
 * Drives one GET through libcurl's multi interface, so that the header and read limits can be
 * checked between waits. run_transfer points libcurl's callbacks at a Transfer on its stack;
 * on_header decides which response is the final one, and on_body hands that response's bytes to
 * the sink. The callbacks run inside curl_multi_perform and can stop the transfer only through
 * their return value, so they leave the reason in the Transfer, where run_transfer finds it after
 * the loop and tells success, a sink error and a libcurl error apart.
 */
#include "platform/http_transfer.h"

#include <algorithm>
#include <optional>

#include "platform/http_request.h"
#include "platform/text.h"

namespace kestrova::http_detail {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Longest single wait in the transfer loop; deadlines are checked at least
// this often even when libcurl has nothing to say.
constexpr milliseconds kMaxPollWait{200};

// Owns a multi handle with one easy handle attached.
class MultiTransfer {
 public:
  MultiTransfer(CURLM* multi, CURL* easy) : multi_(multi), easy_(easy) {}
  ~MultiTransfer() {
    if (multi_ == nullptr) return;
    // The easy handle has to leave the multi handle before either is cleaned up. It is not freed
    // here: it belongs to the caller of run_transfer.
    if (attached_) curl_multi_remove_handle(multi_, easy_);
    curl_multi_cleanup(multi_);
  }
  MultiTransfer(const MultiTransfer&) = delete;
  MultiTransfer& operator=(const MultiTransfer&) = delete;

  CURLM* multi() const { return multi_; }
  bool attach() {
    attached_ = curl_multi_add_handle(multi_, easy_) == CURLM_OK;
    return attached_;
  }

 private:
  CURLM* multi_;
  CURL* easy_;
  bool attached_ = false;
};

bool is_blank_line(std::string_view line) { return line == "\r\n" || line == "\n"; }

// The state one GET shares with libcurl's callbacks.
struct Transfer {
  CURL* easy = nullptr;
  const HttpOptions* options = nullptr;
  std::uint64_t max_body = 0;
  const BodySink* sink = nullptr;
  const StatusFilter* want_body = nullptr;

  // A Location header was seen in the current header block.
  bool location_seen = false;
  // The final response's headers have all arrived.
  bool final_headers = false;
  long status = 0;
  Clock::time_point hop_start;
  // Set when the final headers end as well, so the first wait for body data is counted from there.
  Clock::time_point last_body_data;

  std::uint64_t delivered = 0;
  bool over_limit = false;
  bool body_skipped = false;
  std::optional<Error> sink_error;

  // Runs for each header line, the status line and the blank line closing a block included. A
  // block is judged only at its blank line, when its status and any Location are known. Returning
  // anything but the line's size makes libcurl abort.
  std::size_t on_header(std::string_view line) {
    if (final_headers) return line.size();  // trailers
    if (!is_blank_line(line)) {
      if (starts_with_ascii_ci(line, "location:")) {
        // 9 is the length of "location:". An empty value does not count, as there is nowhere to
        // follow it to.
        auto value = line.substr(9);
        if (value.find_first_not_of(" \t\r\n") != std::string_view::npos) location_seen = true;
      }
      return line.size();
    }
    long code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    // An interim answer such as 103 comes before the real response, so its block neither ends the
    // header wait nor restarts it.
    const bool informational = code >= 100 && code < 200;
    // With max_redirects at 3, a 302 with a Location is passed over, while a 302 without one is
    // final. With max_redirects at 0 every 3xx is final.
    const bool redirect_followed =
        options->max_redirects > 0 && code >= 300 && code < 400 && location_seen;
    // Cleared for the next block, or one hop's Location would make a later 3xx without one look
    // followed.
    location_seen = false;
    if (informational) return line.size();
    if (redirect_followed) {
      // libcurl moves on to the next hop, which gets its own header limit.
      hop_start = Clock::now();
      return line.size();
    }
    final_headers = true;
    status = code;
    last_body_data = Clock::now();
    if (want_body != nullptr && *want_body && !(*want_body)(code)) {
      body_skipped = true;
      return 0;  // ends the transfer; reported as success
    }
    return line.size();
  }

  // False ends the transfer.
  bool on_body(std::string_view data) {
    if (!final_headers) return true;  // body of a response libcurl follows past
    last_body_data = Clock::now();
    // At least 1, since a piece of zero bytes would never shorten `data` and the loop would not
    // end.
    const std::size_t piece_max = std::max<std::size_t>(options->buffer_size, 1);
    while (!data.empty()) {
      // Reached only with bytes still left, so a body of exactly max_body bytes does not set
      // over_limit. With max_body 10, pieces of 4 and 25 bytes arriving, the sink gets 4, 4 and 2
      // bytes, and then the transfer ends.
      if (delivered >= max_body) {
        over_limit = true;
        return false;
      }
      std::uint64_t room = max_body - delivered;
      std::size_t n = std::min<std::uint64_t>({data.size(), piece_max, room});
      Status st = (*sink)(data.substr(0, n));
      if (!st.ok()) {
        sink_error = st.error();
        return false;
      }
      delivered += n;
      data.remove_prefix(n);
    }
    return true;
  }
};

std::size_t header_callback(char* buffer, std::size_t size, std::size_t n, void* user) {
  return static_cast<Transfer*>(user)->on_header(std::string_view(buffer, size * n));
}

std::size_t write_callback(char* buffer, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t total = size * n;
  // A count other than `total` makes libcurl stop with CURLE_WRITE_ERROR; the fields of the
  // Transfer tell why.
  return t->on_body(std::string_view(buffer, total)) ? total : 0;
}

}  // namespace

Result<HttpResponse, HttpError> run_transfer(CURL* e, const TransferRequest& request,
                                             const char* errbuf) {
  const HttpOptions& opt = request.options;
  Transfer t;
  t.easy = e;
  t.options = &opt;
  t.max_body = request.max_body;
  t.sink = &request.sink;
  t.want_body = &request.want_body;

  CURLcode rc = CURLE_OK;
  auto set = [&rc](CURLcode r) {
    if (rc == CURLE_OK) rc = r;
  };
  set(curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, header_callback));
  set(curl_easy_setopt(e, CURLOPT_HEADERDATA, &t));
  set(curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, write_callback));
  set(curl_easy_setopt(e, CURLOPT_WRITEDATA, &t));
  if (rc != CURLE_OK) return HttpError{HttpErrorKind::kSetup, curl_error(rc, errbuf)};

  CURLM* multi = curl_multi_init();
  if (multi == nullptr) return setup_error("could not create a libcurl handle");
  // Declared after `t` and so destroyed before it: the easy handle is detached while the state its
  // callbacks point to still exists.
  MultiTransfer transfer(multi, e);
  if (!transfer.attach()) return setup_error("could not start the transfer");

  t.hop_start = Clock::now();
  // Set when one of our own limits ends the transfer.
  std::optional<HttpError> timed_out;
  std::optional<CURLcode> done;
  while (!done && !timed_out) {
    int running = 0;
    CURLMcode mc = curl_multi_perform(multi, &running);
    if (mc != CURLM_OK) {
      return HttpError{t.final_headers ? HttpErrorKind::kBody : HttpErrorKind::kRequest,
                       Error(curl_multi_strerror(mc))};
    }
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
      // CURLM_OK from curl_multi_perform says nothing about the request itself; its result comes
      // only in this message. The code is copied because the message does not outlive the multi
      // handle.
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == e) done = msg->data.result;
    }
    if (done) break;

    // Our own limits, and how long we may wait before the next one is due.
    const auto now = Clock::now();
    milliseconds wait = kMaxPollWait;
    auto check = [&](Clock::time_point since, milliseconds limit, HttpErrorKind kind,
                     const char* what) {
      if (limit.count() <= 0) return;
      auto elapsed = std::chrono::duration_cast<milliseconds>(now - since);
      if (elapsed >= limit) {
        timed_out = HttpError{kind, Error(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT),
                                          Error(std::string(what) + " after " +
                                                std::to_string(elapsed.count()) + " ms"))};
        return;
      }
      // One millisecond past the limit, so that the next pass finds it reached: limit 5000 and
      // elapsed 4950 give 51 ms, while elapsed 100 stays at the 200 of kMaxPollWait.
      wait = std::min(wait, limit - elapsed + milliseconds(1));
    };
    // One limit applies at a time: the header limit until the final headers are in, the read limit
    // from then on.
    if (!t.final_headers) {
      check(t.hop_start, opt.header_timeout, HttpErrorKind::kRequest, "no response headers");
    } else {
      check(t.last_body_data, opt.read_timeout, HttpErrorKind::kBody, "no body data");
    }
    // With a limit passed or no transfer running there is nothing to wait for, and polling would
    // only delay the loop's next check.
    if (timed_out || running == 0) continue;
    mc = curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait.count()), nullptr);
    if (mc != CURLM_OK) {
      return HttpError{t.final_headers ? HttpErrorKind::kBody : HttpErrorKind::kRequest,
                       Error(curl_multi_strerror(mc))};
    }
  }
  if (timed_out) return std::move(*timed_out);

  const CURLcode result = done.value_or(CURLE_OK);
  const bool stopped_by_us = t.over_limit || t.body_skipped;
  // Comes before the check of `result`, since libcurl reports a refusing sink as a plain write
  // error and the sink's own error would be lost.
  if (t.sink_error) return HttpError{HttpErrorKind::kSink, *t.sink_error};
  // Stopping at max_body or skipping the body also shows up as CURLE_WRITE_ERROR, and only that
  // pairing counts as success; any other code is a failure even with a flag set.
  if (result != CURLE_OK && !(stopped_by_us && result == CURLE_WRITE_ERROR)) {
    // Too many redirects ends as kRequest: the last 3xx counted as followed, so final_headers was
    // never set.
    return HttpError{t.final_headers ? HttpErrorKind::kBody : HttpErrorKind::kRequest,
                     curl_error(result, errbuf)};
  }

  HttpResponse response;
  response.status = t.status;
  response.body_bytes = t.delivered;
  response.over_limit = t.over_limit;
  // The string belongs to the easy handle, so it is copied into the response before the caller
  // frees the handle.
  char* effective = nullptr;
  if (curl_easy_getinfo(e, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective != nullptr) {
    response.final_url = effective;
  }
  return response;
}

}  // namespace kestrova::http_detail

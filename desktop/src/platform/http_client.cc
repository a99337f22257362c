#include "platform/http_client.h"

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <mutex>
#include <optional>

#include "platform/text.h"
#include "platform/trust_list.h"

namespace kestrova {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// libcurl's own bounds for CURLOPT_BUFFERSIZE.
constexpr std::size_t kMinCurlBuffer = 1024;
constexpr std::size_t kMaxCurlBuffer = 512 * 1024;

// Longest single wait in the transfer loop; deadlines are checked at least
// this often even when libcurl has nothing to say.
constexpr milliseconds kMaxPollWait{200};

// Set once by the first client; curl_global_init is not thread-safe by itself.
CURLcode global_init() {
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return result;
}

HttpError setup_error(std::string message) {
  return HttpError{HttpErrorKind::kSetup, Error(std::move(message))};
}

Error curl_error(CURLcode code, const char* detail) {
  std::string text = curl_easy_strerror(code);
  if (detail != nullptr && detail[0] != '\0' && text != detail) return Error(text, Error(detail));
  return Error(text);
}

struct EasyDeleter {
  void operator()(CURL* e) const { curl_easy_cleanup(e); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

// Owns a multi handle with one easy handle attached.
class MultiTransfer {
 public:
  MultiTransfer(CURLM* multi, CURL* easy) : multi_(multi), easy_(easy) {}
  ~MultiTransfer() {
    if (multi_ == nullptr) return;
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
  Clock::time_point last_body_data;

  std::uint64_t delivered = 0;
  bool over_limit = false;
  bool body_skipped = false;
  std::optional<Error> sink_error;

  std::size_t on_header(std::string_view line) {
    if (final_headers) return line.size();  // trailers
    if (!is_blank_line(line)) {
      if (starts_with_ascii_ci(line, "location:")) {
        auto value = line.substr(9);
        if (value.find_first_not_of(" \t\r\n") != std::string_view::npos) location_seen = true;
      }
      return line.size();
    }
    long code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    const bool informational = code >= 100 && code < 200;
    const bool redirect_followed =
        options->max_redirects > 0 && code >= 300 && code < 400 && location_seen;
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
    const std::size_t piece_max = std::max<std::size_t>(options->buffer_size, 1);
    while (!data.empty()) {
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
  return t->on_body(std::string_view(buffer, total)) ? total : 0;
}

// The scheme of `url` as libcurl parses it, or an error.
Result<std::string, HttpError> url_scheme(const std::string& url) {
  CURLU* u = curl_url();
  if (u == nullptr) return setup_error("out of memory");
  std::unique_ptr<CURLU, void (*)(CURLU*)> owner(u, curl_url_cleanup);
  CURLUcode rc = curl_url_set(u, CURLUPART_URL, url.c_str(), 0);
  if (rc != CURLUE_OK) {
    return HttpError{HttpErrorKind::kSetup, Error(curl_url_strerror(rc)).wrap("bad URL")};
  }
  char* scheme = nullptr;
  rc = curl_url_get(u, CURLUPART_SCHEME, &scheme, 0);
  if (rc != CURLUE_OK) {
    return HttpError{HttpErrorKind::kSetup, Error(curl_url_strerror(rc)).wrap("bad URL")};
  }
  std::string out = ascii_lower(scheme);
  curl_free(scheme);
  return out;
}

// libcurl hands over each TLS context before its handshake.
CURLcode attach_trust(CURL*, void* ssl_ctx, void* trust) {
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  return static_cast<const TrustList*>(trust)->attach(store) ? CURLE_OK : CURLE_OUT_OF_MEMORY;
}

}  // namespace

struct HttpClient::Impl {
  HttpOptions options;
  std::string trust_pem;  // owned copy; options.trust_pem points into it
  std::unique_ptr<const TrustList> trust;  // the same roots, for the server's handshake
};

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

Result<HttpClient, HttpError> HttpClient::create(HttpOptions options) {
  if (CURLcode rc = global_init(); rc != CURLE_OK) {
    return HttpError{HttpErrorKind::kSetup, curl_error(rc, nullptr)};
  }
  if (options.trust_pem.empty()) return setup_error("no trusted certificates given");
  if (options.max_redirects < 0) return setup_error("negative redirect limit");
  if (options.connect_timeout.count() < 0 || options.header_timeout.count() < 0 ||
      options.read_timeout.count() < 0 || options.total_timeout.count() < 0) {
    return setup_error("negative time limit");
  }
  if (options.buffer_size == 0) return setup_error("zero buffer size");
  auto trust = TrustList::from_pem(options.trust_pem);
  if (!trust.ok()) return setup_error(trust.error().message());
  auto impl = std::make_unique<Impl>();
  impl->trust = std::move(*trust);
  impl->trust_pem.assign(options.trust_pem);
  impl->options = options;
  impl->options.trust_pem = impl->trust_pem;
  return HttpClient(std::move(impl));
}

Result<HttpResponse, HttpError> HttpClient::get(const std::string& url, std::uint64_t max_body,
                                                const BodySink& sink,
                                                const StatusFilter& want_body,
                                                std::chrono::milliseconds total_limit) {
  const HttpOptions& opt = impl_->options;
  auto scheme = url_scheme(url);
  if (!scheme.ok()) return std::move(scheme).error();
  if (*scheme != "https" && (opt.https_only || *scheme != "http")) {
    return setup_error("URL scheme not allowed: " + *scheme);
  }

  EasyHandle easy(curl_easy_init());
  if (!easy) return setup_error("could not create a libcurl handle");
  CURL* e = easy.get();

  Transfer t;
  t.easy = e;
  t.options = &opt;
  t.max_body = max_body;
  t.sink = &sink;
  t.want_body = &want_body;

  char errbuf[CURL_ERROR_SIZE] = {};
  curl_blob trust{const_cast<char*>(impl_->trust_pem.data()), impl_->trust_pem.size(),
                  CURL_BLOB_COPY};
  const char* protocols = opt.https_only ? "https" : "http,https";
  const long buffer = static_cast<long>(std::clamp(opt.buffer_size, kMinCurlBuffer, kMaxCurlBuffer));

  CURLcode rc = CURLE_OK;
  auto set = [&rc](CURLcode r) {
    if (rc == CURLE_OK) rc = r;
  };
  set(curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf));
  set(curl_easy_setopt(e, CURLOPT_URL, url.c_str()));
  set(curl_easy_setopt(e, CURLOPT_HTTPGET, 1L));
  set(curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L));
  set(curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, protocols));
  set(curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, protocols));
  if (opt.max_redirects > 0) {
    set(curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L));
    set(curl_easy_setopt(e, CURLOPT_MAXREDIRS, static_cast<long>(opt.max_redirects)));
  } else {
    set(curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L));
  }
  // Only the given roots: no file or directory is searched. The server's
  // handshake looks them up as it needs them; an HTTPS proxy's, rare enough,
  // loads them all.
  set(curl_easy_setopt(e, CURLOPT_CAINFO, nullptr));
  set(curl_easy_setopt(e, CURLOPT_CAPATH, nullptr));
  set(curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, attach_trust));
  set(curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, const_cast<TrustList*>(impl_->trust.get())));
  set(curl_easy_setopt(e, CURLOPT_PROXY_CAINFO_BLOB, &trust));
  set(curl_easy_setopt(e, CURLOPT_PROXY_CAINFO, nullptr));
  set(curl_easy_setopt(e, CURLOPT_PROXY_CAPATH, nullptr));
  set(curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L));
  set(curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L));
  set(curl_easy_setopt(e, CURLOPT_PROXY_SSL_VERIFYPEER, 1L));
  set(curl_easy_setopt(e, CURLOPT_PROXY_SSL_VERIFYHOST, 2L));
  // A proxy's CONNECT answer is not the response.
  set(curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L));
  if (opt.connect_timeout.count() > 0) {
    set(curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(opt.connect_timeout.count())));
  }
  const milliseconds total = total_limit.count() > 0 ? total_limit : opt.total_timeout;
  if (total.count() > 0) set(curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(total.count())));
  if (opt.min_bytes_per_second > 0 && opt.read_timeout.count() > 0) {
    const auto window = std::chrono::ceil<std::chrono::seconds>(opt.read_timeout);
    set(curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(opt.min_bytes_per_second)));
    set(curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(window.count())));
  }
  set(curl_easy_setopt(e, CURLOPT_BUFFERSIZE, buffer));
  set(curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, header_callback));
  set(curl_easy_setopt(e, CURLOPT_HEADERDATA, &t));
  set(curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, write_callback));
  set(curl_easy_setopt(e, CURLOPT_WRITEDATA, &t));
  if (rc != CURLE_OK) return HttpError{HttpErrorKind::kSetup, curl_error(rc, errbuf)};

  CURLM* multi = curl_multi_init();
  if (multi == nullptr) return setup_error("could not create a libcurl handle");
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
      wait = std::min(wait, limit - elapsed + milliseconds(1));
    };
    if (!t.final_headers) {
      check(t.hop_start, opt.header_timeout, HttpErrorKind::kRequest, "no response headers");
    } else {
      check(t.last_body_data, opt.read_timeout, HttpErrorKind::kBody, "no body data");
    }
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
  if (t.sink_error) return HttpError{HttpErrorKind::kSink, *t.sink_error};
  if (result != CURLE_OK && !(stopped_by_us && result == CURLE_WRITE_ERROR)) {
    return HttpError{t.final_headers ? HttpErrorKind::kBody : HttpErrorKind::kRequest,
                     curl_error(result, errbuf)};
  }

  HttpResponse response;
  response.status = t.status;
  response.body_bytes = t.delivered;
  response.over_limit = t.over_limit;
  char* effective = nullptr;
  if (curl_easy_getinfo(e, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective != nullptr) {
    response.final_url = effective;
  }
  return response;
}

Result<HttpClient::Buffered, HttpError> HttpClient::get_buffered(const std::string& url,
                                                                 std::uint64_t max_body,
                                                                 milliseconds total_limit) {
  Buffered out;
  auto r = get(
      url, max_body,
      [&out](std::string_view piece) {
        out.body.append(piece);
        return Status::Ok();
      },
      [](long status) { return status == 200; }, total_limit);
  if (!r.ok()) return std::move(r).error();
  out.status = r->status;
  out.over_limit = r->over_limit;
  return out;
}

}  // namespace kestrova

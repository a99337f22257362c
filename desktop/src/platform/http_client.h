// A blocking HTTP GET client over libcurl.
//
// Trust: server certificates are checked against the PEM list given in
// HttpOptions::trust_pem (production passes build::ca_bundle(); tests pass a
// CA made at test time), never against the system store. A handshake parses
// only the roots it asks for by name (platform/trust_list.h). The standard proxy
// variables (https_proxy, no_proxy, ...) are honoured as libcurl does.
//
// The body is never held by the client: it is handed to a sink in pieces, and
// at most `max_body` bytes are ever delivered.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace kestrova {

struct HttpOptions {
  // PEM certificates trusted as roots. Must not be empty.
  std::string_view trust_pem;
  // Refuse any URL (and any redirect target) whose scheme is not https.
  bool https_only = true;
  // 0: redirects are not followed (a 3xx is returned like any status).
  // N > 0: follow up to N redirects in a row; the next one fails the request.
  int max_redirects = 0;
  // Limit on establishing the connection (TCP + TLS). Zero: none.
  std::chrono::milliseconds connect_timeout{0};
  // Limit on waiting for the response headers, counted from the start of the
  // request (and again for each redirect hop). Zero: none.
  std::chrono::milliseconds header_timeout{0};
  // Limit on each wait for body data: the body fails when no byte arrives for
  // this long; a slow but steady body never does. Zero: none.
  std::chrono::milliseconds read_timeout{0};
  // Limit on the whole request including the body. Zero: none.
  std::chrono::milliseconds total_timeout{0};
  // Bytes per second the transfer must average over each window of
  // read_timeout (whole seconds, at least one); a slower one fails as a
  // stall, so a server dripping bytes just inside read_timeout is ended too.
  // Zero (or no read_timeout): no minimum. A request with a total limit of
  // its own (get's `total_limit`) has no minimum either.
  std::uint32_t min_bytes_per_second = 0;
  // Size of the pieces handed to the sink (and of libcurl's receive buffer).
  std::size_t buffer_size = 16384;
};

// The least a download's body must average over each read window
// (HttpOptions::min_bytes_per_second): far below any working connection, far
// above a server that only keeps the transfer alive.
inline constexpr std::uint32_t kMinDownloadBytesPerSecond = 1024;

enum class HttpErrorKind {
  kSetup,    // the client could not be built or the URL was refused before sending
  kRequest,  // no response arrived: resolve, connect, TLS, header time-out, scheme refused, too many redirects
  kBody,     // the response arrived but reading its body failed (dropped, stalled)
  kSink,     // the sink refused a piece; the error is the sink's
};

struct HttpError {
  HttpErrorKind kind;
  Error error;
};

struct HttpResponse {
  long status = 0;             // status code of the final response
  std::uint64_t body_bytes = 0;  // bytes handed to the sink
  bool over_limit = false;     // the body had more than max_body bytes; reading stopped there
  std::string final_url;       // URL of the final response (after redirects)
};

// Receives the body in order. Returning an error aborts the transfer (kSink).
using BodySink = std::function<Status(std::string_view piece)>;
// Sees the final status before any body byte; returning false skips the body
// (the transfer ends successfully without reading it).
using StatusFilter = std::function<bool(long status)>;

class HttpClient {
 public:
  static Result<HttpClient, HttpError> create(HttpOptions options);
  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  ~HttpClient();

  // GET `url`. Delivers at most `max_body` body bytes to `sink`; when the body
  // is longer, reading stops after max_body bytes plus at most one more piece
  // and over_limit is set. With a `want_body` filter that answers false, no
  // body is read at all. A positive `total_limit` bounds this request as a
  // whole in place of the client's total_timeout and of its minimum rate:
  // within that bound a slow but steady body is read to its end (each wait
  // for more data still has read_timeout).
  Result<HttpResponse, HttpError> get(const std::string& url, std::uint64_t max_body,
                                      const BodySink& sink,
                                      const StatusFilter& want_body = nullptr,
                                      std::chrono::milliseconds total_limit = {});

  // GET of a small document kept in memory: only a 200's body is read, at
  // most max_body bytes of it; `total_limit` as for get().
  struct Buffered {
    long status = 0;
    std::string body;
    bool over_limit = false;
  };
  Result<Buffered, HttpError> get_buffered(const std::string& url, std::uint64_t max_body,
                                           std::chrono::milliseconds total_limit = {});

 private:
  struct Impl;
  explicit HttpClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestrova

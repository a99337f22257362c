// Setting up one GET of the HTTP client (internal to platform/http_client):
// the URL's scheme refused unless allowed, every libcurl option taken from
// HttpOptions, and trust limited to the client's own roots for the server and
// for an HTTPS proxy alike. Nothing here sends a byte.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/error.h"
#include "platform/http_client.h"
#include "platform/trust_list.h"

namespace kestrova::http_detail {

// curl_global_init, once per process; libcurl's own call is not thread-safe.
CURLcode global_init();

HttpError setup_error(std::string message);

// libcurl's text for `code`, with the error buffer's detail as its cause when
// that says more.
Error curl_error(CURLcode code, const char* detail);

struct EasyDeleter {
  void operator()(CURL* e) const { curl_easy_cleanup(e); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

// Why `url` is refused before anything is sent (libcurl cannot parse it, or
// its scheme is not https, nor http when `https_only` is off); none when it
// may be fetched.
std::optional<HttpError> scheme_refusal(const std::string& url, bool https_only);

// What a request is set up from: the client's options and roots.
struct RequestSetup {
  const HttpOptions& options;
  const std::string& trust_pem;  // for an HTTPS proxy's handshake
  const TrustList& trust;        // for the server's handshake
  // In place of options.total_timeout and of options.min_bytes_per_second
  // when positive.
  std::chrono::milliseconds total_limit{0};
};

// Sets every option of a GET of `url` on `easy` but the body and header
// callbacks; `errbuf` (CURL_ERROR_SIZE bytes) receives libcurl's detail. The
// first failure comes back as a kSetup error.
std::optional<HttpError> configure_request(CURL* easy, const std::string& url,
                                           const RequestSetup& setup, char* errbuf);

}  // namespace kestrova::http_detail

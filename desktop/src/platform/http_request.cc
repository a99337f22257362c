/*
 * Prepares a libcurl handle for one GET and words the errors of the HTTP client. scheme_refusal
 * parses the URL before a handle is needed; configure_request then turns HttpOptions into libcurl
 * options, leaving out those whose limit is zero. The handle keeps pointers to the error buffer
 * and the TrustList, so both must stay in place until the transfer is over.
 */
#include "platform/http_request.h"

#include <openssl/ssl.h>

#include <algorithm>
#include <mutex>

#include "platform/text.h"

namespace kestrova::http_detail {
namespace {

using std::chrono::milliseconds;

// libcurl's own bounds for CURLOPT_BUFFERSIZE.
constexpr std::size_t kMinCurlBuffer = 1024;
constexpr std::size_t kMaxCurlBuffer = 512 * 1024;

// The scheme of `url` as libcurl parses it, or an error.
Result<std::string, HttpError> url_scheme(const std::string& url) {
  CURLU* u = curl_url();
  if (u == nullptr) return setup_error("out of memory");
  std::unique_ptr<CURLU, void (*)(CURLU*)> owner(u, curl_url_cleanup);
  // With no flags libcurl does not guess a scheme: "example.com/x" fails here instead of becoming
  // an http URL.
  CURLUcode rc = curl_url_set(u, CURLUPART_URL, url.c_str(), 0);
  if (rc != CURLUE_OK) {
    return HttpError{HttpErrorKind::kSetup, Error(curl_url_strerror(rc)).wrap("bad URL")};
  }
  char* scheme = nullptr;
  rc = curl_url_get(u, CURLUPART_SCHEME, &scheme, 0);
  if (rc != CURLUE_OK) {
    return HttpError{HttpErrorKind::kSetup, Error(curl_url_strerror(rc)).wrap("bad URL")};
  }
  // Lower case for the comparisons in scheme_refusal. The copy is made first because libcurl's
  // string is freed on the next line.
  std::string out = ascii_lower(scheme);
  curl_free(scheme);
  return out;
}

// libcurl hands over each TLS context before its handshake.
CURLcode attach_trust(CURL*, void* ssl_ctx, void* trust) {
  // The store still belongs to the SSL_CTX; this call adds no reference, so nothing is released
  // here. A failed attach returns an error code, which makes libcurl give up the connection
  // instead of going on without the roots.
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  return static_cast<const TrustList*>(trust)->attach(store) ? CURLE_OK : CURLE_OUT_OF_MEMORY;
}

}  // namespace

CURLcode global_init() {
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  // Callers racing for the first call wait for it to finish. A failure is kept as well: every
  // later call returns it and none tries again.
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return result;
}

HttpError setup_error(std::string message) {
  return HttpError{HttpErrorKind::kSetup, Error(std::move(message))};
}

Error curl_error(CURLcode code, const char* detail) {
  std::string text = curl_easy_strerror(code);
  // libcurl leaves the buffer empty for some errors, and a detail equal to the general text would
  // only print the same words twice.
  if (detail != nullptr && detail[0] != '\0' && text != detail) return Error(text, Error(detail));
  return Error(text);
}

std::optional<HttpError> scheme_refusal(const std::string& url, bool https_only) {
  auto scheme = url_scheme(url);
  if (!scheme.ok()) return std::move(scheme).error();
  // https passes either way, http only with https_only off, and a scheme such as ftp never.
  if (*scheme != "https" && (https_only || *scheme != "http")) {
    return setup_error("URL scheme not allowed: " + *scheme);
  }
  return std::nullopt;
}

std::optional<HttpError> configure_request(CURL* e, const std::string& url,
                                           const RequestSetup& setup, char* errbuf) {
  const HttpOptions& opt = setup.options;
  // `trust` is gone when this function returns, so libcurl is told to copy the bytes. The cast is
  // needed because curl_blob has a non-const pointer; the bytes are only read.
  curl_blob trust{const_cast<char*>(setup.trust_pem.data()), setup.trust_pem.size(),
                  CURL_BLOB_COPY};
  // Also set for redirects below: scheme_refusal sees only the first URL, so a redirect from https
  // to http is stopped by libcurl through this list.
  const char* protocols = opt.https_only ? "https" : "http,https";
  // 100 becomes 1024 and 1 MiB becomes 524288. This bounds only libcurl's own buffer; on_body
  // splits by the unclamped buffer_size.
  const long buffer = static_cast<long>(std::clamp(opt.buffer_size, kMinCurlBuffer, kMaxCurlBuffer));

  CURLcode rc = CURLE_OK;
  // Keeps the first failure. Later options are still set, but their results cannot hide it.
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
  set(curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, const_cast<TrustList*>(&setup.trust)));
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
  // A replacement, not the smaller of the two: a total_limit of 60 s wins over a total_timeout of
  // 10 s.
  const milliseconds total = setup.total_limit.count() > 0 ? setup.total_limit : opt.total_timeout;
  if (total.count() > 0) set(curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(total.count())));
  // A request bounded as a whole needs no minimum rate to end.
  if (opt.min_bytes_per_second > 0 && opt.read_timeout.count() > 0 && setup.total_limit.count() == 0) {
    // libcurl takes whole seconds here. 1500 ms becomes 2 and 200 ms becomes 1; rounding down
    // would make the latter 0, which turns the check off.
    const auto window = std::chrono::ceil<std::chrono::seconds>(opt.read_timeout);
    set(curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(opt.min_bytes_per_second)));
    set(curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(window.count())));
  }
  set(curl_easy_setopt(e, CURLOPT_BUFFERSIZE, buffer));
  if (rc != CURLE_OK) return HttpError{HttpErrorKind::kSetup, curl_error(rc, errbuf)};
  return std::nullopt;
}

}  // namespace kestrova::http_detail

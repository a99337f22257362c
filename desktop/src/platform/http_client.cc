#include "platform/http_client.h"

namespace kestrova {

struct HttpClient::Impl {
  HttpOptions options;
};

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

Result<HttpClient, HttpError> HttpClient::create(HttpOptions options) {
  auto impl = std::make_unique<Impl>();
  impl->options = options;
  return HttpClient(std::move(impl));
}

Result<HttpResponse, HttpError> HttpClient::get(const std::string&, std::uint64_t,
                                                const BodySink&, const StatusFilter&) {
  return HttpError{HttpErrorKind::kSetup, Error("HTTP client not built yet")};
}

Result<HttpClient::Buffered, HttpError> HttpClient::get_buffered(const std::string&, std::uint64_t) {
  return HttpError{HttpErrorKind::kSetup, Error("HTTP client not built yet")};
}

}  // namespace kestrova

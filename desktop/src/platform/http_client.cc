/*
 * Checks the options once at creation, then runs each GET on a fresh libcurl handle. create()
 * refuses unusable options and takes its own copy of the roots; get() goes through the scheme
 * check, the option setup and the transfer loop, in that order; get_buffered() is get() with a
 * sink that appends to a string. Requests share only the options and roots in Impl.
 */
#include "platform/http_client.h"

#include "platform/http_request.h"
#include "platform/http_transfer.h"
#include "platform/trust_list.h"

namespace kestrova {

using namespace http_detail;

// Lives on the heap, so moving the client moves only the pointer and the view inside `options`
// stays valid.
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
  // The copied options still view the caller's bytes; without this line the view would dangle once
  // the caller's buffer is gone.
  impl->options.trust_pem = impl->trust_pem;
  return HttpClient(std::move(impl));
}

Result<HttpResponse, HttpError> HttpClient::get(const std::string& url, std::uint64_t max_body,
                                                const BodySink& sink,
                                                const StatusFilter& want_body,
                                                std::chrono::milliseconds total_limit) {
  const HttpOptions& opt = impl_->options;
  if (auto refused = scheme_refusal(url, opt.https_only)) return std::move(*refused);

  EasyHandle easy(curl_easy_init());
  if (!easy) return setup_error("could not create a libcurl handle");
  // libcurl writes its detail here during the transfer too, so the buffer has to last until
  // run_transfer returns.
  char errbuf[CURL_ERROR_SIZE] = {};
  const RequestSetup setup{opt, impl_->trust_pem, *impl_->trust, total_limit};
  if (auto failed = configure_request(easy.get(), url, setup, errbuf)) return std::move(*failed);
  return run_transfer(easy.get(), TransferRequest{opt, max_body, sink, want_body}, errbuf);
}

Result<HttpClient::Buffered, HttpError> HttpClient::get_buffered(const std::string& url,
                                                                 std::uint64_t max_body,
                                                                 std::chrono::milliseconds total_limit) {
  Buffered out;
  auto r = get(
      url, max_body,
      [&out](std::string_view piece) {
        out.body.append(piece);
        return Status::Ok();
      },
      [](long status) { return status == 200; }, total_limit);
  if (!r.ok()) return std::move(r).error();
  // A status other than 200 is still a success here, with an empty body, so callers must look at
  // `status` before using `body`.
  out.status = r->status;
  out.over_limit = r->over_limit;
  return out;
}

}  // namespace kestrova

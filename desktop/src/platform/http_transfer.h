// Running one set-up GET of the HTTP client to its end (internal to
// platform/http_client): libcurl's callbacks, the body cut into pieces of at
// most buffer_size and never past max_body, the status filter, and the
// client's own header and read-gap limits, which libcurl has no option for.
#pragma once

#include <curl/curl.h>

#include <cstdint>

#include "platform/http_client.h"

namespace kestrova::http_detail {

// What one transfer delivers to and asks of its caller.
struct TransferRequest {
  const HttpOptions& options;
  std::uint64_t max_body = 0;
  const BodySink& sink;
  const StatusFilter& want_body;
};

// Runs the GET set up on `easy` (configure_request) until it ends, fails or
// passes one of the limits; `errbuf` is the error buffer given to libcurl.
Result<HttpResponse, HttpError> run_transfer(CURL* easy, const TransferRequest& request,
                                             const char* errbuf);

}  // namespace kestrova::http_detail

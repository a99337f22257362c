// An HTTPS server on 127.0.0.1 at a port chosen by the kernel, running on its
// own thread for the life of the object (cpp-httplib).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace httplib {
class SSLServer;
struct Request;
struct Response;
}  // namespace httplib

namespace kestrova::testing {

struct TestPki;

class TlsTestServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  explicit TlsTestServer(const TestPki& pki);
  // Presents the certificate and key in these PEM files instead.
  TlsTestServer(const std::filesystem::path& cert, const std::filesystem::path& key);
  ~TlsTestServer();  // stops the server and joins its thread

  // Registers a GET handler for an exact path (a regular expression in
  // cpp-httplib's syntax). Register before the first request.
  void get(const std::string& pattern, Handler handler);
  // Starts listening; returns once the port is bound.
  void start();

  int port() const { return port_; }
  // "https://127.0.0.1:<port>"
  std::string origin() const;
  httplib::SSLServer& raw() { return *server_; }

 private:
  std::unique_ptr<httplib::SSLServer> server_;
  std::unique_ptr<struct ServerThread> thread_;
  int port_ = 0;
};

}  // namespace kestrova::testing

#include "tests/support/tls_test_server.h"

#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "tests/support/test_pki.h"

namespace kestrova::testing {

struct ServerThread {
  std::thread thread;
};

TlsTestServer::TlsTestServer(const TestPki& pki) : TlsTestServer(pki.cert, pki.key) {}

TlsTestServer::TlsTestServer(const std::filesystem::path& cert, const std::filesystem::path& key)
    : server_(std::make_unique<httplib::SSLServer>(cert.c_str(), key.c_str())),
      thread_(std::make_unique<ServerThread>()) {
  if (!server_->is_valid()) std::abort();
  // As real servers do: a reply's separate writes (head, then body) leave at
  // once instead of waiting out the client's delayed acknowledgement (40 ms).
  server_->set_tcp_nodelay(true);
}

TlsTestServer::~TlsTestServer() {
  server_->stop();
  if (thread_->thread.joinable()) thread_->thread.join();
}

void TlsTestServer::get(const std::string& pattern, Handler handler) {
  server_->Get(pattern, std::move(handler));
}

void TlsTestServer::start() {
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) std::abort();
  thread_->thread = std::thread([this] { server_->listen_after_bind(); });
  // Connections would queue on the bound socket anyway, but stop() is a no-op
  // until the accept loop runs, so a server dropped right away would never end.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

std::string TlsTestServer::origin() const { return "https://127.0.0.1:" + std::to_string(port_); }

}  // namespace kestrova::testing

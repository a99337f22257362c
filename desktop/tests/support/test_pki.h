// A certificate authority and server certificate made at test time.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kestrova::testing {

struct TestPki {
  std::filesystem::path dir;      // holds the files below; removed by the destructor
  std::filesystem::path ca_cert;  // ca.pem
  std::filesystem::path cert;     // server.pem, signed by the CA
  std::filesystem::path key;      // server.key
  std::string ca_pem;             // contents of ca.pem, for HttpOptions::trust_pem

  // Makes a fresh CA and a server certificate for `hosts` (DNS names; IPs such
  // as "127.0.0.1" become IP entries). Aborts the test process on failure.
  static TestPki make(const std::vector<std::string>& hosts = {"localhost", "127.0.0.1"});
  // The same, as public servers are set up: the CA signs an intermediate CA,
  // which signs the server certificate; server.pem holds both, server first.
  static TestPki make_with_intermediate(const std::vector<std::string>& hosts = {"127.0.0.1"});
  TestPki(TestPki&&) noexcept;
  ~TestPki();

 private:
  TestPki() = default;
  static TestPki build(const std::vector<std::string>& hosts, bool intermediate);
  bool owned_ = true;
};

}  // namespace kestrova::testing

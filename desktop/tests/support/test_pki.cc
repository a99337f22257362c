#include "tests/support/test_pki.h"

#include <cstdio>
#include <utility>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/support/child_processes.h"

namespace kestrova::testing {
namespace {

void run_or_die(const std::vector<std::string>& argv) {
  if (run_program(argv).status != 0) {
    std::fprintf(stderr, "test PKI: %s failed\n", argv[0].c_str());
    std::abort();
  }
}

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

TestPki TestPki::make(const std::vector<std::string>& hosts) {
  TestPki pki;
  char pattern[] = "/tmp/kestrova-pki-XXXXXX";
  if (!mkdtemp(pattern)) std::abort();
  pki.dir = pattern;
  pki.ca_cert = pki.dir / "ca.pem";
  pki.cert = pki.dir / "server.pem";
  pki.key = pki.dir / "server.key";
  const auto ca_key = (pki.dir / "ca.key").string();
  const auto csr = (pki.dir / "server.csr").string();
  const auto ext = pki.dir / "server.ext";

  run_or_die({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
              "-nodes", "-keyout", ca_key, "-out", pki.ca_cert.string(), "-days", "2",
              "-subj", "/CN=Kestrova test CA", "-addext", "basicConstraints=critical,CA:TRUE",
              "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
  run_or_die({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
              "-keyout", pki.key.string(), "-out", csr, "-subj", "/CN=" + hosts.at(0)});
  std::string san;
  for (const auto& h : hosts) {
    bool ip = h.find_first_not_of("0123456789.") == std::string::npos || h.find(':') != std::string::npos;
    san += (san.empty() ? "" : ",") + std::string(ip ? "IP:" : "DNS:") + h;
  }
  std::ofstream(ext) << "subjectAltName=" << san << "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n";
  run_or_die({"openssl", "x509", "-req", "-in", csr, "-CA", pki.ca_cert.string(), "-CAkey", ca_key,
              "-CAcreateserial", "-out", pki.cert.string(), "-days", "2", "-extfile", ext.string()});
  pki.ca_pem = slurp(pki.ca_cert);
  return pki;
}

TestPki::TestPki(TestPki&& other) noexcept
    : dir(std::move(other.dir)),
      ca_cert(std::move(other.ca_cert)),
      cert(std::move(other.cert)),
      key(std::move(other.key)),
      ca_pem(std::move(other.ca_pem)),
      owned_(std::exchange(other.owned_, false)) {}

TestPki::~TestPki() {
  if (owned_ && !dir.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
}

}  // namespace kestrova::testing

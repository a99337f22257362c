/*
 * Builds a short-lived certificate chain by running the openssl command in a fresh directory, and
 * returns the paths of the results. The CA signs the server certificate either directly or through
 * an intermediate; signer_cert and signer_key carry that choice through the rest of build(). A
 * failing openssl step aborts the process, so later steps can rely on the files of earlier ones.
 * The returned object owns the directory, and a move hands that ownership on.
 */
#include "tests/support/files.h"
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

void new_key_and_request(const std::string& key, const std::string& csr, const std::string& subject) {
  // The -nodes option leaves the key unencrypted, so neither openssl nor the server that loads it
  // needs a passphrase.
  run_or_die({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
              "-keyout", key, "-out", csr, "-subj", subject});
}

void sign(const std::string& csr, const std::string& ca_cert, const std::string& ca_key,
          const std::filesystem::path& ext, const std::string& extensions, const std::string& out) {
  // The temporary stream closes at the end of this statement, so the extensions are on disk before
  // openssl reads them.
  std::ofstream(ext) << extensions;
  run_or_die({"openssl", "x509", "-req", "-in", csr, "-CA", ca_cert, "-CAkey", ca_key,
              "-CAcreateserial", "-out", out, "-days", "2", "-extfile", ext.string()});
}

}  // namespace

TestPki TestPki::build(const std::vector<std::string>& hosts, bool intermediate) {
  char pattern[] = "/tmp/kestrova-pki-XXXXXX";
  if (!mkdtemp(pattern)) std::abort();
  TestPki pki;
  pki.dir = pattern;
  const std::filesystem::path& dir = pki.dir;
  const auto ca_key = (dir / "ca.key").string();
  const auto ca_cert = (dir / "ca.pem").string();
  const std::string ca_extensions = "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n";

  run_or_die({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
              "-nodes", "-keyout", ca_key, "-out", ca_cert, "-days", "2",
              "-subj", "/CN=Kestrova test CA", "-addext", "basicConstraints=critical,CA:TRUE",
              "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
  std::string signer_cert = ca_cert;
  std::string signer_key = ca_key;
  // The intermediate gets the same CA extensions as the root, since without CA:TRUE a verifier
  // would reject the server certificate it signs.
  if (intermediate) {
    signer_cert = (dir / "intermediate.pem").string();
    signer_key = (dir / "intermediate.key").string();
    const auto csr = (dir / "intermediate.csr").string();
    new_key_and_request(signer_key, csr, "/CN=Kestrova test intermediate CA");
    sign(csr, ca_cert, ca_key, dir / "intermediate.ext", ca_extensions, signer_cert);
  }
  const auto key = (dir / "server.key").string();
  const auto csr = (dir / "server.csr").string();
  // The first host becomes the common name; at(0) throws on an empty list, so at least one host is
  // required.
  new_key_and_request(key, csr, "/CN=" + hosts.at(0));
  std::string san;
  for (const auto& h : hosts) {
    bool ip = h.find_first_not_of("0123456789.") == std::string::npos || h.find(':') != std::string::npos;
    san += (san.empty() ? "" : ",") + std::string(ip ? "IP:" : "DNS:") + h;
  }
  const auto leaf = (dir / "leaf.pem").string();
  sign(csr, signer_cert, signer_key, dir / "server.ext",
       "subjectAltName=" + san + "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n", leaf);
  pki.ca_cert = ca_cert;
  pki.cert = dir / "server.pem";
  pki.key = key;
  // The server's own certificate must come first, followed by its issuer, which a client trusting
  // only the root needs to complete the chain. The root itself is left out, as clients get it
  // through ca_cert or ca_pem.
  std::ofstream(pki.cert) << testing::file_text(leaf) << (intermediate ? testing::file_text(signer_cert) : "");
  pki.ca_pem = testing::file_text(pki.ca_cert);
  return pki;
}

TestPki TestPki::make(const std::vector<std::string>& hosts) { return build(hosts, false); }

TestPki TestPki::make_with_intermediate(const std::vector<std::string>& hosts) {
  return build(hosts, true);
}

// Clearing owned_ in the source is what stops its destructor from deleting the directory that the
// new object now holds; a moved-from path is not guaranteed to be empty.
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

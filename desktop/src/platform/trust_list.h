// Trusted root certificates for TLS, kept as DER and parsed only when a
// handshake asks for an issuer by name.
//
// Loading a whole bundle of roots (about 140) into an OpenSSL store costs tens
// of milliseconds of CPU on every connection, while a handshake needs one or
// two of them. A TrustList reads the bundle's PEM when it is made, without
// parsing the certificates; attached to a store, it answers the store's issuer queries:
// every certificate whose subject equals the asked name (by OpenSSL's own
// name comparison) is parsed, added to the store as trusted and returned.
#pragma once

#include <openssl/x509.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.h"

namespace kestrova {

class TrustList {
 public:
  // The CERTIFICATE blocks of `pem`; other blocks are skipped. An error when
  // there is none, or when one cannot be read (bad PEM, or DER that is not a
  // certificate).
  static Result<std::unique_ptr<const TrustList>> from_pem(std::string_view pem);
  ~TrustList();
  TrustList(const TrustList&) = delete;
  TrustList& operator=(const TrustList&) = delete;

  std::size_t size() const { return certs_.size(); }
  // Makes `store` take its trusted certificates from this list, which must
  // outlive the store. False when OpenSSL refuses (out of memory).
  bool attach(X509_STORE* store) const;

 private:
  struct Cert {
    std::string der;
    std::size_t subject_at = 0, subject_size = 0;  // the subject name's DER in `der`
  };
  TrustList() = default;
  static int on_get_by_subject(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type, const X509_NAME* name,
                               X509_OBJECT* found);
  // Subject names, parsed at the first query: comparing names needs them
  // parsed, and a query comes only once a handshake is under way.
  const std::vector<X509_NAME*>& names() const;

  std::vector<Cert> certs_;
  mutable std::once_flag names_once_;
  mutable std::vector<X509_NAME*> names_;  // owned; null where a name would not parse
};

}  // namespace kestrova

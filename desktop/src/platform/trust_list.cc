#include "platform/trust_list.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <climits>
#include <cstring>
#include <optional>
#include <tuple>
#include <utility>

namespace kestrova {
namespace {

struct Tlv {
  int tag = 0;
  int cls = 0;
  const unsigned char* start = nullptr;  // the element's first byte
  const unsigned char* content = nullptr;
  const unsigned char* end = nullptr;  // one past its content
};

// The DER element at `p`, which must end by `end`.
std::optional<Tlv> read_tlv(const unsigned char* p, const unsigned char* end) {
  if (p >= end) return std::nullopt;
  const unsigned char* content = p;
  long length = 0;
  int tag = 0;
  int cls = 0;
  const int flags = ASN1_get_object(&content, &length, &tag, &cls, end - p);
  // 0x80: malformed or running past `end`; 0x21: indefinite length, never DER.
  if ((flags & 0x80) != 0 || flags == 0x21) return std::nullopt;
  return Tlv{tag, cls, p, content, content + length};
}

// Where the subject name sits in a certificate, found without parsing the
// rest: Certificate > tbsCertificate > [0] version (optional), serial number,
// signature algorithm, issuer, validity, subject.
std::optional<std::pair<std::size_t, std::size_t>> find_subject(const std::string& der) {
  const auto* begin = reinterpret_cast<const unsigned char*>(der.data());
  const auto* end = begin + der.size();
  auto cert = read_tlv(begin, end);
  if (!cert || cert->tag != V_ASN1_SEQUENCE || cert->end != end) return std::nullopt;
  auto tbs = read_tlv(cert->content, cert->end);
  if (!tbs || tbs->tag != V_ASN1_SEQUENCE) return std::nullopt;
  auto item = read_tlv(tbs->content, tbs->end);
  if (item && item->cls == V_ASN1_CONTEXT_SPECIFIC && item->tag == 0) {
    item = read_tlv(item->end, tbs->end);
  }
  for (int skipped = 0; skipped < 4 && item; ++skipped) item = read_tlv(item->end, tbs->end);
  if (!item || item->cls != V_ASN1_UNIVERSAL || item->tag != V_ASN1_SEQUENCE) return std::nullopt;
  return std::make_pair(static_cast<std::size_t>(item->start - begin),
                        static_cast<std::size_t>(item->end - item->start));
}

}  // namespace

Result<std::unique_ptr<const TrustList>> TrustList::from_pem(std::string_view pem) {
  if (pem.size() > INT_MAX) return Error("trust list too large");
  std::unique_ptr<TrustList> list(new TrustList());
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  if (!bio) return Error("out of memory");
  ERR_set_mark();
  for (;;) {
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long length = 0;
    if (PEM_read_bio(bio.get(), &name, &header, &data, &length) != 1) break;
    const bool is_cert = std::strcmp(name, PEM_STRING_X509) == 0;
    Cert cert{is_cert ? std::string(reinterpret_cast<const char*>(data), length) : std::string()};
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
    if (!is_cert) continue;
    auto subject = find_subject(cert.der);
    if (!subject) {
      ERR_pop_to_mark();
      return Error("unreadable certificate in the trust list");
    }
    std::tie(cert.subject_at, cert.subject_size) = *subject;
    list->certs_.push_back(std::move(cert));
  }
  // The text's end reads as "no start line"; anything else is a broken block.
  const unsigned long last = ERR_peek_last_error();
  const bool clean_end = last == 0 || (ERR_GET_LIB(last) == ERR_LIB_PEM &&
                                       ERR_GET_REASON(last) == PEM_R_NO_START_LINE);
  ERR_pop_to_mark();
  if (!clean_end) return Error("unreadable certificate in the trust list");
  if (list->certs_.empty()) return Error("no certificate in the trust list");
  return std::unique_ptr<const TrustList>(std::move(list));
}

TrustList::~TrustList() {
  for (X509_NAME* name : names_) X509_NAME_free(name);
}

const std::vector<X509_NAME*>& TrustList::names() const {
  std::call_once(names_once_, [this] {
    ERR_set_mark();
    names_.reserve(certs_.size());
    for (const Cert& cert : certs_) {
      const auto* p = reinterpret_cast<const unsigned char*>(cert.der.data() + cert.subject_at);
      names_.push_back(d2i_X509_NAME(nullptr, &p, static_cast<long>(cert.subject_size)));
    }
    ERR_pop_to_mark();
  });
  return names_;
}

int TrustList::on_get_by_subject(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type,
                                 const X509_NAME* name, X509_OBJECT* found) {
  const auto* list = static_cast<const TrustList*>(X509_LOOKUP_get_method_data(lookup));
  X509_STORE* store = X509_LOOKUP_get_store(lookup);
  if (type != X509_LU_X509 || !name || !found || !list || !store) return 0;
  const std::vector<X509_NAME*>& names = list->names();
  bool added = false;
  ERR_set_mark();
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (!names[i] || X509_NAME_cmp(names[i], name) != 0) continue;
    const Cert& cert = list->certs_[i];
    const auto* p = reinterpret_cast<const unsigned char*>(cert.der.data());
    X509* x509 = d2i_X509(nullptr, &p, static_cast<long>(cert.der.size()));
    if (!x509) continue;
    // Every root of that name goes into the store; the verifier tells them
    // apart by key.
    if (X509_STORE_add_cert(store, x509) == 1) added = true;
    X509_free(x509);
  }
  ERR_pop_to_mark();
  if (!added || X509_STORE_lock(store) != 1) return 0;
  X509_OBJECT* kept = X509_OBJECT_retrieve_by_subject(X509_STORE_get0_objects(store), X509_LU_X509, name);
  X509* cert = kept ? X509_OBJECT_get0_X509(kept) : nullptr;
  int answered = 0;
  // The answer is lent, as OpenSSL's own lookups lend it: the caller takes a
  // reference of its own and never drops this one, and the store keeps the
  // certificate alive. So the reference set1 takes is given back at once.
  if (cert && X509_OBJECT_set1_X509(found, cert) == 1) {
    X509_free(cert);
    answered = 1;
  }
  X509_STORE_unlock(store);
  return answered;
}

bool TrustList::attach(X509_STORE* store) const {
  // Made once and kept for the life of the process, like OpenSSL's own methods.
  static X509_LOOKUP_METHOD* const method = [] {
    X509_LOOKUP_METHOD* made = X509_LOOKUP_meth_new("trust list");
    if (made && X509_LOOKUP_meth_set_get_by_subject(made, &TrustList::on_get_by_subject) != 1) {
      X509_LOOKUP_meth_free(made);
      made = nullptr;
    }
    return made;
  }();
  if (!method || !store) return false;
  X509_LOOKUP* lookup = X509_STORE_add_lookup(store, method);
  return lookup && X509_LOOKUP_set_method_data(lookup, const_cast<TrustList*>(this)) == 1;
}

}  // namespace kestrova

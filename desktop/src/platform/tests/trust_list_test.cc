// Reading a trust list, and finding each of the built-in roots through it the
// way a handshake asks for an issuer. Handshakes against it are in
// http_client_test.
#include "platform/trust_list.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>

#include "platform/build_config.h"
#include "tests/support/test_pki.h"

namespace kestrova {
namespace {

TEST(TrustListTest, ReadsCertificateBlocksAndRefusesBrokenOnes) {
  const auto pki = testing::TestPki::make();
  const std::string not_a_cert = "-----BEGIN PUBLIC KEY-----\nMAMCAQA=\n-----END PUBLIC KEY-----\n";
  // DER of SEQUENCE { INTEGER 0 }: well-formed, but no certificate.
  const std::string short_cert = "-----BEGIN CERTIFICATE-----\nMAMCAQA=\n-----END CERTIFICATE-----\n";
  const std::string bad_base64 = "-----BEGIN CERTIFICATE-----\n!!!!\n-----END CERTIFICATE-----\n";
  struct Case {
    std::string pem;
    std::size_t certs;  // 0: refused with `error`
    std::string error;
  } cases[] = {
      {pki.ca_pem, 1, ""},
      {"text before\n" + pki.ca_pem + not_a_cert + "between\n" + pki.ca_pem + "after\n", 2, ""},
      {"", 0, "no certificate in the trust list"},
      {"no blocks at all\n", 0, "no certificate in the trust list"},
      {not_a_cert, 0, "no certificate in the trust list"},
      {pki.ca_pem + short_cert, 0, "unreadable certificate in the trust list"},
      {pki.ca_pem + bad_base64, 0, "unreadable certificate in the trust list"},
      {pki.ca_pem.substr(0, pki.ca_pem.size() / 2), 0, "unreadable certificate in the trust list"},
  };
  for (const Case& c : cases) {
    auto list = TrustList::from_pem(c.pem);
    if (c.certs > 0) {
      ASSERT_TRUE(list.ok()) << c.pem << list.error().message();
      EXPECT_EQ((*list)->size(), c.certs) << c.pem;
    } else {
      ASSERT_FALSE(list.ok()) << c.pem;
      EXPECT_EQ(list.error().message(), c.error) << c.pem;
    }
  }
}

// Each root is found by its own subject, so the list located every subject
// right in certificates of all the shapes the bundle holds (old ones without
// a version field among them).
TEST(TrustListTest, EveryBuiltInRootIsFoundByItsSubject) {
  auto list = TrustList::from_pem(build::ca_bundle());
  ASSERT_TRUE(list.ok()) << list.error().message();

  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(build::ca_bundle().data(), static_cast<int>(build::ca_bundle().size())), BIO_free);
  std::vector<std::unique_ptr<X509, decltype(&X509_free)>> roots;
  while (X509* root = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) roots.emplace_back(root, X509_free);
  ASSERT_EQ((*list)->size(), roots.size());

  std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(), X509_STORE_free);
  ASSERT_TRUE((*list)->attach(store.get()));
  std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> ctx(X509_STORE_CTX_new(), X509_STORE_CTX_free);
  ASSERT_EQ(X509_STORE_CTX_init(ctx.get(), store.get(), nullptr, nullptr), 1);
  for (const auto& root : roots) {
    std::unique_ptr<X509_OBJECT, decltype(&X509_OBJECT_free)> found(X509_OBJECT_new(), X509_OBJECT_free);
    ASSERT_EQ(X509_STORE_CTX_get_by_subject(ctx.get(), X509_LU_X509, X509_get_subject_name(root.get()),
                                            found.get()), 1);
    EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(X509_OBJECT_get0_X509(found.get())),
                            X509_get_subject_name(root.get())), 0);
  }
  // Roots sharing a name were all added at the first question for it.
  EXPECT_EQ(static_cast<std::size_t>(sk_X509_OBJECT_num(X509_STORE_get0_objects(store.get()))), roots.size());
}

}  // namespace
}  // namespace kestrova

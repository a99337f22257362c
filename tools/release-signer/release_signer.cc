/*
 * Makes Ed25519 key pairs and signs release records with OpenSSL. Signing parses the release,
 * signs its canonical form and wraps the original text and the signature in one JSON document.
 * Each call reads the private key from its PEM text again, so no key is kept between calls.
 * OpenSSL objects sit in unique_ptrs with matching deleters, so every early error return frees
 * them.
 */
#include "release_signer.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#include <vector>

#include "platform/base64.h"
#include "platform/json.h"
#include "update/canonical_json.h"

namespace kestrova::signer {
namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
struct BioFree {
  void operator()(BIO* p) const { BIO_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

Result<Pkey> read_private_key(std::string_view pem) {
  // The BIO reads the caller's memory without copying it, so pem must stay alive until the key is
  // parsed.
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return Error("out of memory");
  Pkey key(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
  if (!key) return Error("not a PEM private key");
  // The PEM reader accepts other kinds such as RSA; the fixed 32-byte key and 64-byte signature
  // sizes below hold only for Ed25519.
  if (EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519) return Error("not an Ed25519 key");
  return key;
}

Result<std::string> public_text(EVP_PKEY* key) {
  std::uint8_t raw[32];
  std::size_t length = sizeof raw;
  if (EVP_PKEY_get_raw_public_key(key, raw, &length) != 1 || length != 32)
    return Error("could not read the public key");
  // 32 bytes make 11 base64 groups of 4, so 44 characters plus the line feed.
  return base64_encode(raw, length) + "\n";
}

}  // namespace

Result<KeyPair> generate_key_pair() {
  std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr));
  EVP_PKEY* made = nullptr;
  if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 || EVP_PKEY_keygen(ctx.get(), &made) != 1)
    return Error("key generation failed");
  Pkey key(made);
  std::unique_ptr<BIO, BioFree> bio(BIO_new(BIO_s_mem()));
  // No cipher is given, so the PEM is written unencrypted and its protection rests on the file
  // mode the caller chooses.
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
    return Error("could not write the private key");
  char* data = nullptr;
  // data points into the BIO's own buffer, so it is copied while the BIO is still alive.
  long size = BIO_get_mem_data(bio.get(), &data);
  KeyPair pair;
  pair.private_pem.assign(data, static_cast<std::size_t>(size));
  auto pub = public_text(key.get());
  if (!pub) return pub.error();
  pair.public_text = std::move(*pub);
  return pair;
}

Result<std::string> public_text_of(std::string_view private_pem) {
  auto key = read_private_key(private_pem);
  if (!key) return key.error();
  return public_text(key->get());
}

Result<std::string> sign_bytes(std::string_view private_pem, std::string_view message) {
  auto key = read_private_key(private_pem);
  if (!key) return key.error();
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  std::uint8_t signature[64];
  std::size_t length = sizeof signature;
  // Ed25519 does its own hashing, so no digest is named, and OpenSSL supports it only through the
  // one-shot EVP_DigestSign, not through update calls.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key->get()) != 1 ||
      EVP_DigestSign(ctx.get(), signature, &length,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1 ||
      length != 64)
    return Error("signing failed");
  return base64_encode(signature, length);
}

Result<std::string> sign_release(std::string_view private_pem, std::string_view release_text) {
  auto release = parse_json_last_wins(release_text);
  if (!release) return release.error().wrap("the release is not JSON");
  // The signature covers the canonical form of the parsed value, not release_text itself.
  auto signature = sign_bytes(private_pem, canonical_json(*release));
  if (!signature) return signature.error();
  // Keep the record as given: the application signs what it parses, not the
  // writing, so any spacing and member order still verifies.
  constexpr std::string_view kSpace = " \t\r\n";
  // Text that parsed as JSON has a character other than these four, so both searches succeed. For
  // a space, {"a":1} and a line feed, begin is 1 and end is 7, which keeps 7 characters.
  auto begin = release_text.find_first_not_of(kSpace);
  auto end = release_text.find_last_not_of(kSpace);
  std::string_view record = release_text.substr(begin, end - begin + 1);
  // The standard base64 alphabet has no quotes or backslashes, so the signature needs no JSON
  // escaping.
  return "{\"app_update\":" + std::string(record) + ",\"app_update_signature\":\"" + *signature +
         "\"}\n";
}

}  // namespace kestrova::signer

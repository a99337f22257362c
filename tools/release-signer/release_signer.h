// The publisher's side of the release manifest: Ed25519 keys and signing a
// release record over the same canonical bytes the application verifies.
#pragma once

#include <string>
#include <string_view>

#include "platform/error.h"

namespace kestrova::signer {

struct KeyPair {
  std::string private_pem;  // PKCS#8 PEM
  std::string public_text;  // 44 characters of standard base64 and a line feed
};

// A fresh Ed25519 key pair.
Result<KeyPair> generate_key_pair();

// The public key text (44 base64 characters and a line feed) of a private key.
Result<std::string> public_text_of(std::string_view private_pem);

// Signs `message` with the Ed25519 private key; the 64-byte signature in
// standard base64.
Result<std::string> sign_bytes(std::string_view private_pem, std::string_view message);

// Reads `release_text` as JSON (a repeated member keeps its last value, as the
// application reads it), signs its canonical bytes and returns the manifest
// document {"app_update":<release_text as given>,"app_update_signature":"..."}.
Result<std::string> sign_release(std::string_view private_pem, std::string_view release_text);

}  // namespace kestrova::signer

// One release-signing key pair for a test program, made at its first use.
#pragma once

#include "release_signer.h"

namespace kestrova::testing {

inline const signer::KeyPair& test_key() {
  static const signer::KeyPair key = *signer::generate_key_pair();
  return key;
}

}  // namespace kestrova::testing

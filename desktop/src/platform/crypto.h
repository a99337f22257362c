// SHA-256 and Ed25519 verification (OpenSSL libcrypto).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/fd_io.h"

namespace kestrova {

// Incremental SHA-256.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(const void* data, std::size_t size);
  // 64 lower-case hex digits. The object is finished afterwards.
  std::string hex_digest();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

std::string sha256_hex(std::string_view data);

// SHA-256 of a file read to its end in kReadChunkSize chunks, as 64 lower-case
// hex digits. Open and read failures are errors.
Result<std::string> sha256_file_hex(const std::filesystem::path& path);

// The same for the rest of an open descriptor. Each chunk is also handed to
// `also` when given, so a copy can be written from the very bytes hashed; its
// error ends the read.
Result<std::string> sha256_fd_hex(int fd, const ChunkSink& also = nullptr);

// Standard Ed25519 (RFC 8032, no pre-hash, no context). Returns true only for a
// valid signature; a key that is not a valid curve point gives false.
bool ed25519_verify(const std::uint8_t public_key[32], const std::uint8_t signature[64],
                    std::string_view message);

}  // namespace kestrova

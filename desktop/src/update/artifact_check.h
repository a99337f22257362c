// Whether bytes on disk are a release artifact: its exact size and SHA-256.
// A failure to open, stat or read is an error, never a quiet "no".
#pragma once

#include <filesystem>

#include "platform/error.h"
#include "platform/fd_io.h"
#include "update/manifest.h"

namespace kestrova {

// Whether the file has the artifact's size and SHA-256 (any case). Open, stat
// and read failures are errors, not false.
Result<bool> file_matches(const std::filesystem::path& file, const Artifact& artifact);

// Reads `fd` from its position to the end in kReadChunkSize pieces (the file
// hash of platform/crypto), hands each piece to `copy` when one is given (its
// error ends the read), and answers whether the bytes read had the artifact's
// size and SHA-256 (any case).
Result<bool> stream_matches(int fd, const Artifact& artifact, const ChunkSink& copy = nullptr);

}  // namespace kestrova

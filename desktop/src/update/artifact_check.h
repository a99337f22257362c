// Whether bytes on disk are a release artifact: its exact size and SHA-256,
// and the start of an AppImage this computer runs. A failure to open, stat or
// read is an error, never a quiet "no".
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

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

// How many of a file's first bytes is_appimage_head() looks at.
inline constexpr std::size_t kAppImageHeadSize = 20;

// Whether a file's first bytes are those of an AppImage of the kind this
// program runs as: an ELF executable, 64-bit little-endian for x86-64 (the
// platform whose artifact is installed), carrying the type-2 AppImage mark
// 'A' 'I' 2 at offset 8. A cheap second line behind the digest: a wrongly
// signed file of another kind never replaces a working program.
bool is_appimage_head(std::string_view head);

// Keeps the first kAppImageHeadSize bytes of a stream handed over in pieces.
class HeadKeeper {
 public:
  void take(std::string_view piece) {
    if (head_.size() < kAppImageHeadSize)
      head_.append(piece.substr(0, kAppImageHeadSize - head_.size()));
  }
  const std::string& head() const { return head_; }

 private:
  std::string head_;
};

}  // namespace kestrova

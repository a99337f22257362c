#include "update/artifact_check.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/crypto.h"
#include "platform/text.h"
#include "platform/unique_fd.h"

namespace kestrova {

Result<bool> file_matches(const std::filesystem::path& file, const Artifact& artifact) {
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return Error::os(file, errno);
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return Error::os(file, errno);
  if (static_cast<std::uint64_t>(st.st_size) != artifact.size) return false;
  return stream_matches(fd.get(), artifact);
}

Result<bool> stream_matches(int fd, const Artifact& artifact, const ChunkSink& copy) {
  std::uint64_t total = 0;
  auto digest = sha256_fd_hex(fd, [&](std::string_view piece) -> Status {
    total += piece.size();
    return copy ? copy(piece) : Status::Ok();
  });
  if (!digest) return digest.error();
  return total == artifact.size && *digest == ascii_lower(artifact.sha256);
}

}  // namespace kestrova

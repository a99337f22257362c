/*
 * Compares a file with an artifact record in one pass: file_matches turns away a wrong size from
 * fstat alone, then gives the descriptor to stream_matches, which counts and hashes the same
 * pieces. is_appimage_head is separate and looks only at bytes its caller has collected.
 */
#include "update/artifact_check.h"

#include <elf.h>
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
  // The count is compared again because a file can grow or shrink after fstat.
  return total == artifact.size && *digest == ascii_lower(artifact.sha256);
}

bool is_appimage_head(std::string_view head) {
  // Keeps byte(19), the highest index read below, in range.
  if (head.size() < kAppImageHeadSize) return false;
  auto byte = [&](std::size_t at) { return static_cast<unsigned char>(head[at]); };
  // Bytes 0x3E 0x00 at offset 18 give 0x003E, which is EM_X86_64.
  auto half = [&](std::size_t at) { return byte(at) | (byte(at + 1) << 8); };  // little-endian
  const unsigned type = half(16), machine = half(18);  // e_type, e_machine
  return head.compare(0, SELFMAG, ELFMAG) == 0 && byte(EI_CLASS) == ELFCLASS64 &&
         byte(EI_DATA) == ELFDATA2LSB && head.compare(8, 3, "AI\x02", 3) == 0 &&
         (type == ET_EXEC || type == ET_DYN) && machine == EM_X86_64;
}

}  // namespace kestrova

#include "platform/fd_io.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

namespace kestrova {

Status read_chunks(int fd, const ChunkSink& sink) {
  std::vector<char> buffer(kReadChunkSize);
  for (;;) {
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::from_errno(errno);
    }
    if (n == 0) return Status::Ok();
    if (Status s = sink(std::string_view(buffer.data(), static_cast<std::size_t>(n))); !s) return s;
  }
}

Result<std::string> read_all(int fd, std::size_t limit) {
  std::string out;
  Status read = read_chunks(fd, [&](std::string_view chunk) -> Status {
    if (out.size() + chunk.size() > limit) return Error("File too large");
    out.append(chunk);
    return Status::Ok();
  });
  if (!read) return read.error();
  return out;
}

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::from_errno(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return Status::Ok();
}

Status copy_fd(int in, int out) {
  return read_chunks(in, [out](std::string_view chunk) { return write_all(out, chunk); });
}

}  // namespace kestrova

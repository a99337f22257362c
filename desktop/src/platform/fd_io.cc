/*
 * Turns single read(2) and write(2) calls, which may stop short or be interrupted, into whole
 * operations on a descriptor. read_chunks is the loop under read_all and copy_fd, and read_file
 * goes through read_all; the timed, counted and discarding reads have loops of their own. No
 * function here closes a descriptor it was handed.
 */
#include "platform/fd_io.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/unique_fd.h"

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
    // The view points into `buffer`, which the next read overwrites, so a sink must copy what it
    // wants to keep.
    if (Status s = sink(std::string_view(buffer.data(), static_cast<std::size_t>(n))); !s) return s;
  }
}

void discard_until_end(int fd, std::size_t buffer_size) {
  std::vector<char> buffer(buffer_size);
  while (::read(fd, buffer.data(), buffer.size()) > 0) {
  }
}

Result<std::string> read_all(int fd, std::size_t limit) {
  std::string out;
  Status read = read_chunks(fd, [&](std::string_view chunk) -> Status {
    // Checked before the append, so `out` never passes the limit: with a limit of 10 and 8 bytes
    // held, a 2-byte chunk fits and a 3-byte one fails.
    if (out.size() + chunk.size() > limit) return Error("File too large");
    out.append(chunk);
    return Status::Ok();
  });
  if (!read) return read.error();
  return out;
}

Result<std::string> read_all_until(int fd, std::chrono::steady_clock::time_point deadline,
                                   std::size_t limit) {
  using Clock = std::chrono::steady_clock;
  std::string out;
  std::vector<char> buffer(kReadChunkSize);
  for (;;) {
    // Rounded up, so that 0.4 ms left still polls for 1 ms instead of counting as zero and timing
    // out early.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return Error("Timed out");
    struct pollfd pfd = {fd, POLLIN, 0};
    int ready = ::poll(&pfd, 1, static_cast<int>(left.count()));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return Error::from_errno(errno);
    }
    if (ready == 0) continue;  // the deadline check above ends it
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      // On a non-blocking descriptor poll can report ready and read still find nothing; that means
      // waiting again, not failing.
      if (errno == EINTR || errno == EAGAIN) continue;
      return Error::from_errno(errno);
    }
    if (n == 0) return out;
    if (out.size() + static_cast<std::size_t>(n) > limit) return Error("File too large");
    out.append(buffer.data(), static_cast<std::size_t>(n));
  }
}

Result<std::string> read_up_to(int fd, std::size_t count) {
  std::string out(count, '\0');
  std::size_t got = 0;
  while (got < count) {
    ssize_t n = ::read(fd, out.data() + got, count - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::from_errno(errno);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  // `out` began as `count` zero bytes; the part no read filled is cut off here.
  out.resize(got);
  return out;
}

Result<std::string> read_file(const std::filesystem::path& path, std::size_t max_bytes) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return Error::os(path, errno);
  return read_all(fd.get(), max_bytes);
}

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::from_errno(errno);
    }
    // After a short write the rest goes next: 4 of 10 bytes taken leaves the last 6.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return Status::Ok();
}

Status copy_fd(int in, int out) {
  return read_chunks(in, [out](std::string_view chunk) { return write_all(out, chunk); });
}

}  // namespace kestrova

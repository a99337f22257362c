#include "platform/random_name.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

namespace kestrova {

void random_bytes(void* out, std::size_t size) {
  auto* p = static_cast<unsigned char*>(out);
  while (size > 0) {
    ssize_t n = ::getrandom(p, size, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::abort();  // no usable random source: names would be guessable
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
}

std::string random_alnum(std::size_t length) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  constexpr unsigned kCount = sizeof kAlphabet - 1;
  // Bytes past the last whole multiple of kCount are dropped: keeping them
  // would make the first letters likelier than the rest.
  constexpr unsigned kUniformLimit = 256 - 256 % kCount;
  std::string out;
  out.reserve(length);
  while (out.size() < length) {
    unsigned char buffer[32];
    random_bytes(buffer, sizeof buffer);
    for (unsigned char b : buffer) {
      if (b >= kUniformLimit) continue;
      out.push_back(kAlphabet[b % kCount]);
      if (out.size() == length) break;
    }
  }
  return out;
}

}  // namespace kestrova

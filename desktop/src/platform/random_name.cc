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
  constexpr unsigned kCount = sizeof kAlphabet - 1;  // 62
  std::string out;
  out.reserve(length);
  while (out.size() < length) {
    unsigned char buffer[32];
    random_bytes(buffer, sizeof buffer);
    for (unsigned char b : buffer) {
      if (b >= 248) continue;  // 248 = 4 * 62: reject to stay uniform
      out.push_back(kAlphabet[b % kCount]);
      if (out.size() == length) break;
    }
  }
  return out;
}

}  // namespace kestrova

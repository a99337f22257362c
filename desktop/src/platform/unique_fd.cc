#include "platform/unique_fd.h"

#include <unistd.h>

namespace kestrova {

void UniqueFd::reset(int fd) {
  int old = std::exchange(fd_, fd);
  // close() is not retried on EINTR: on Linux the descriptor is gone either way.
  if (old >= 0) ::close(old);
}

}  // namespace kestrova

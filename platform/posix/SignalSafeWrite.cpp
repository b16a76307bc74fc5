/*
 * Loops over write, carrying on after a partial one, and polls only when a non-blocking descriptor
 * is full.
 */
#include "platform/posix/SignalSafeWrite.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace torva {

namespace {
constexpr int kStallMs = 1000;
}

bool writeAllSignalSafe(int fd, const char* bytes, std::size_t length) noexcept {
  while (length > 0) {
    const ssize_t n = ::write(fd, bytes, length);
    if (n > 0) {
      bytes += n;
      length -= static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      // Each wait gets the whole limit again, so slow progress is not cut off.
      if (::poll(&p, 1, kStallMs) > 0) continue;
    }
    // A write of 0 bytes ends here too, instead of looping.
    return false;
  }
  return true;
}

}  // namespace torva

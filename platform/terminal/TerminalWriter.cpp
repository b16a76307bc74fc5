#include "platform/terminal/TerminalWriter.h"

#include <errno.h>
#include <poll.h>
#include <unistd.h>

namespace torva {

TerminalWriter::Outcome TerminalWriter::write(std::string_view bytes) {
  if (!open()) return Outcome::gone;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      bytesWritten_ += static_cast<std::uint64_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd_, POLLOUT, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(stallTimeout_.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
        gone_ = true;
        return Outcome::gone;
      }
      if (ready > 0) continue;
      return Outcome::stalled;
    }
    // EIO or EPIPE after a hangup, EBADF, or a write that makes no progress.
    gone_ = true;
    return Outcome::gone;
  }
  return Outcome::written;
}

}  // namespace torva

#include "platform/terminal/TerminalWriter.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace torva {

// The descriptor's link in /proc opens the device itself, not the
// description.
int openNonBlockingDescription(int fd) {
  if (fd < 0 || ::isatty(fd) != 1) return -1;
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  const int own = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (own < 0) return -1;
  struct stat given {};
  struct stat opened {};
  if (::fstat(fd, &given) != 0 || ::fstat(own, &opened) != 0 || !S_ISCHR(opened.st_mode) ||
      opened.st_rdev != given.st_rdev) {
    ::close(own);
    return -1;
  }
  return own;
}

TerminalWriter::TerminalWriter(int fd) : fd_(fd), ownFd_(openNonBlockingDescription(fd)) {
  if (ownFd_ >= 0) fd_ = ownFd_;
}

TerminalWriter::~TerminalWriter() {
  if (ownFd_ >= 0) ::close(ownFd_);
}

TerminalWriter::Outcome TerminalWriter::write(std::string_view bytes) {
  if (!open()) return Outcome::gone;
  using Clock = std::chrono::steady_clock;
  std::size_t done = 0;
  Clock::time_point giveUpAt = Clock::now() + stallTimeout_;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      bytesWritten_ += static_cast<std::uint64_t>(n);
      giveUpAt = Clock::now() + stallTimeout_;
      continue;
    }
    // A signal: a blocking descriptor (one that could not be opened again)
    // waits inside write, so the request is looked at here too.
    if (n < 0 && errno == EINTR) {
      if (stopRequested()) return Outcome::stalled;
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (stopRequested()) return Outcome::stalled;
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(giveUpAt - Clock::now()).count();
      if (left <= 0) return Outcome::stalled;
      pollfd p{fd_, POLLOUT, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(left));
      if (ready < 0 && errno == EINTR) continue;
      if (ready > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
        gone_ = true;
        return Outcome::gone;
      }
      continue;  // room again, or the time is up (the next write says which)
    }
    // EIO or EPIPE after a hangup, EBADF, or a write that makes no progress.
    gone_ = true;
    return Outcome::gone;
  }
  return Outcome::written;
}

}  // namespace torva

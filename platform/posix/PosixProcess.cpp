#include "platform/posix/PosixProcess.h"

#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>

#include "platform/posix/Signals.h"

namespace torva {
namespace {

// Small enough that a terminal or a pipe that polls writable takes it
// without blocking.
constexpr std::size_t kChunk = 512;

// Keeps a write to a closed pipe from ending the program with SIGPIPE, also
// where the signal is not ignored: the signal is blocked for the write, and
// one that the write raised is taken away again.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    wasPending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &before_);
  }
  ~SigpipeBlock() {
    if (raised_ && !wasPending_) {
      const timespec now{};
      while (sigtimedwait(&pipe_, nullptr, &now) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &before_, nullptr);
  }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;

  void raised() { raised_ = true; }

 private:
  sigset_t pipe_;
  sigset_t before_;
  bool wasPending_ = false;
  bool raised_ = false;
};

}  // namespace

const PosixProcess::Consoles& PosixProcess::probe() const {
  if (!consoles_) consoles_ = Consoles{isatty(inputFd_) == 1, isatty(outputFd_) == 1};
  return *consoles_;
}

bool PosixProcess::writeStdout(std::string_view bytes) {
  if (outputLost_) return false;
  if (bytes.empty()) return true;
  const int savedErrno = errno;
  SigpipeBlock block;
  using Clock = std::chrono::steady_clock;
  auto deadline = Clock::now() + stallLimit_;
  while (!bytes.empty()) {
    // Wait until a byte can go out, for the stall limit at most.
    pollfd target{outputFd_, POLLOUT, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    const int ready = poll(&target, 1, static_cast<int>(std::max<std::int64_t>(0, left.count())));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || (target.revents & (POLLERR | POLLNVAL)) != 0) {
      outputLost_ = true;
      break;
    }
    const ssize_t written = write(outputFd_, bytes.data(), std::min(bytes.size(), kChunk));
    if (written > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(written));
      deadline = Clock::now() + stallLimit_;
      continue;
    }
    if (written < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (written < 0 && errno == EPIPE) block.raised();
    outputLost_ = true;  // closed, full disk, I/O error: nobody is reading any more
    break;
  }
  errno = savedErrno;
  return !outputLost_;
}

void PosixProcess::shutdown() {
  std::string_view text = forStandardError_;
  // The signal handlers are gone by now: a standard error whose reader has
  // gone (torva 2>&1 | head) must not end the program with SIGPIPE before
  // its status.
  SigpipeBlock block;
  while (!text.empty()) {
    const ssize_t written = write(errorFd_, text.data(), text.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && errno == EPIPE) block.raised();
    if (written <= 0) break;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  forStandardError_.clear();
}

int PosixProcess::terminationRequest() { return SignalHandlers::terminationRequest(); }

}  // namespace torva

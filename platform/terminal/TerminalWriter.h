#pragma once
// Writes the display's bytes to the terminal. The descriptor may be
// non-blocking: a full terminal is waited for, but never longer than the
// stall timeout, so a terminal that takes nothing cannot hang the game.

#include <chrono>
#include <cstdint>
#include <string_view>

namespace torva {

class TerminalWriter {
 public:
  enum class Outcome {
    written,  // every byte went out
    stalled,  // the terminal took nothing for the timeout; the rest was dropped
    gone,     // the terminal is gone (hangup, closed, an error): nothing more goes out
  };

  // fd: the terminal, or -1 for none (then writing does nothing).
  explicit TerminalWriter(int fd) : fd_(fd) {}

  Outcome write(std::string_view bytes);

  // Whether bytes can still go out.
  bool open() const { return fd_ >= 0 && !gone_; }
  bool gone() const { return gone_; }
  int fd() const { return fd_; }
  std::uint64_t bytesWritten() const { return bytesWritten_; }
  void setStallTimeout(std::chrono::milliseconds timeout) { stallTimeout_ = timeout; }

 private:
  int fd_;
  bool gone_ = false;
  std::uint64_t bytesWritten_ = 0;
  std::chrono::milliseconds stallTimeout_{2000};
};

}  // namespace torva

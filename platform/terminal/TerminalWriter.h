#pragma once
// Writes the display's bytes to the terminal, through a description of the
// terminal of its own that does not block: the one the program was given is
// shared with the shell (its flags with it), and a blocking write to a
// terminal that has stopped reading (Ctrl+S, a stalled link) would hold the
// program there. A full terminal is waited for, never longer than the
// stall timeout without progress, and not at all once a stop is requested.

#include <chrono>
#include <cstdint>
#include <string_view>

namespace torva {

// The terminal behind `fd` opened once more for writing, non-blocking, or
// -1 (not a terminal, no /proc): a description of its own, so that the
// shell's keeps its flags. The caller closes it.
int openNonBlockingDescription(int fd);

class TerminalWriter {
 public:
  enum class Outcome {
    written,  // every byte went out
    stalled,  // the terminal took nothing for the timeout, or a stop was
              // requested while it waited; the rest was dropped
    gone,     // the terminal is gone (hangup, closed, an error): nothing more goes out
  };
  // Whether the program must stop waiting for the terminal now (a request
  // to end it). Called after a signal has interrupted a write or a wait.
  using StopRequest = bool (*)();

  // fd: the terminal, or -1 for none (then writing does nothing). A
  // descriptor that is no terminal, or whose terminal cannot be opened
  // again, is written as it is.
  explicit TerminalWriter(int fd);
  ~TerminalWriter();
  TerminalWriter(const TerminalWriter&) = delete;
  TerminalWriter& operator=(const TerminalWriter&) = delete;

  Outcome write(std::string_view bytes);

  // Whether bytes can still go out.
  bool open() const { return fd_ >= 0 && !gone_; }
  bool gone() const { return gone_; }
  // Where the bytes go: the writer's own description of the terminal, or
  // the descriptor it was given.
  int fd() const { return fd_; }
  std::uint64_t bytesWritten() const { return bytesWritten_; }
  void setStallTimeout(std::chrono::milliseconds timeout) { stallTimeout_ = timeout; }
  void setStopRequest(StopRequest request) { stopRequest_ = request; }

 private:
  bool stopRequested() const { return stopRequest_ != nullptr && stopRequest_(); }

  int fd_;
  int ownFd_ = -1;  // opened here, closed with the writer
  bool gone_ = false;
  std::uint64_t bytesWritten_ = 0;
  std::chrono::milliseconds stallTimeout_{2000};
  StopRequest stopRequest_ = nullptr;
};

}  // namespace torva

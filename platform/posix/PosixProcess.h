#pragma once
// The process on a POSIX system: whether standard input and output are a
// terminal (found once), unbuffered writes to standard output, the text for
// standard error at the end, and the termination request of the signal
// handlers.

#include <chrono>
#include <optional>
#include <string>

#include "platform/interface/Process.h"

namespace torva {

class PosixProcess : public ProcessDevice {
 public:
  // `stallLimit`: how long a write may wait without any byte going out
  // before standard output counts as lost.
  explicit PosixProcess(int inputFd = 0, int outputFd = 1,
                        std::chrono::milliseconds stallLimit = std::chrono::seconds(10), int errorFd = 2)
      : inputFd_(inputFd), outputFd_(outputFd), errorFd_(errorFd), stallLimit_(stallLimit) {}

  std::string_view name() const override { return "process"; }
  // Finds out whether standard input and output are a terminal.
  void init() override { probe(); }
  // Writes what reportOnStandardError kept. The platform shuts this device
  // down last, when the terminal has been given back.
  void shutdown() override;

  bool stdinIsConsole() const override { return probe().stdinConsole; }
  bool stdoutIsConsole() const override { return probe().stdoutConsole; }
  // Writes every byte, at once and unbuffered. A closed or failing standard
  // output, or one that takes no byte for the stall limit, is given up:
  // this and every later write then does nothing and returns false.
  bool writeStdout(std::string_view bytes) override;
  void reportOnStandardError(std::string_view text) override { forStandardError_ += text; }
  int terminationRequest() override;

  bool outputLost() const { return outputLost_; }

 private:
  struct Consoles {
    bool stdinConsole = false;
    bool stdoutConsole = false;
  };
  const Consoles& probe() const;

  int inputFd_;
  int outputFd_;
  int errorFd_;
  std::chrono::milliseconds stallLimit_;
  mutable std::optional<Consoles> consoles_;
  bool outputLost_ = false;
  std::string forStandardError_;
};

}  // namespace torva

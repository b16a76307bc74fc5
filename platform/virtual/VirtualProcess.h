#pragma once
// The process for tests: chosen redirection flags, standard output and the
// end's standard error captured in memory, a standard output that can be
// made to fail, and signals raised on demand.

#include <cstddef>
#include <limits>
#include <string>

#include "platform/interface/Process.h"

namespace torva {

class VirtualProcess : public ProcessDevice {
 public:
  VirtualProcess(bool stdinConsole = true, bool stdoutConsole = true)
      : stdinConsole_(stdinConsole), stdoutConsole_(stdoutConsole) {}

  std::string_view name() const override { return "virtual process"; }
  bool stdinIsConsole() const override { return stdinConsole_; }
  bool stdoutIsConsole() const override { return stdoutConsole_; }
  bool writeStdout(std::string_view bytes) override {
    if (lost_ || stdout_.size() + bytes.size() > stdoutLimit_) {
      lost_ = true;
      return false;
    }
    stdout_ += bytes;
    return true;
  }
  void reportOnStandardError(std::string_view text) override { stderr_ += text; }
  int terminationRequest() override { return termination_; }

  void raise(int signalNumber) { termination_ = signalNumber; }
  // Standard output takes `bytes` in all and then fails (a full disk, a
  // closed pipe).
  void failStandardOutputAfter(std::size_t bytes) { stdoutLimit_ = bytes; }
  const std::string& standardOutput() const { return stdout_; }
  const std::string& standardError() const { return stderr_; }

 private:
  bool stdinConsole_;
  bool stdoutConsole_;
  std::string stdout_;
  std::string stderr_;
  std::size_t stdoutLimit_ = std::numeric_limits<std::size_t>::max();
  bool lost_ = false;
  int termination_ = 0;
};

}  // namespace torva

#pragma once
// The process for tests: chosen redirection flags, standard output captured
// in memory, and signals raised on demand.

#include <string>

#include "platform/Process.h"

namespace torva {

class VirtualProcess : public ProcessDevice {
 public:
  VirtualProcess(bool stdinConsole = true, bool stdoutConsole = true)
      : stdinConsole_(stdinConsole), stdoutConsole_(stdoutConsole) {}

  std::string_view name() const override { return "virtual process"; }
  bool stdinIsConsole() const override { return stdinConsole_; }
  bool stdoutIsConsole() const override { return stdoutConsole_; }
  void writeStdout(std::string_view bytes) override { stdout_ += bytes; }
  int terminationRequest() override { return termination_; }

  void raise(int signalNumber) { termination_ = signalNumber; }
  const std::string& standardOutput() const { return stdout_; }

 private:
  bool stdinConsole_;
  bool stdoutConsole_;
  std::string stdout_;
  int termination_ = 0;
};

}  // namespace torva

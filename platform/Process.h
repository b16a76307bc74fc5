#pragma once
// The process: whether standard input and output are the console, the bytes
// written to a redirected standard output, and the signals that ask the
// program to stop.

#include <string_view>

#include "platform/Driver.h"

namespace torva {

class ProcessDevice : public Driver {
 public:
  // Found once at start.
  virtual bool stdinIsConsole() const = 0;
  virtual bool stdoutIsConsole() const = 0;
  // Writes bytes to standard output (used while it is redirected, and for
  // the error report).
  virtual void writeStdout(std::string_view bytes) = 0;
  // The signal that asked the program to stop (SIGTERM, SIGHUP, SIGQUIT), or
  // 0 while none has.
  virtual int terminationRequest() = 0;
};

}  // namespace torva

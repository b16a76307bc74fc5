#pragma once
// The process: whether standard input and output are the console, the bytes
// written to a redirected standard output, what goes to standard error at
// the end, and the signals that ask the program to stop.

#include <string_view>

#include "platform/interface/Driver.h"

namespace torva {

class ProcessDevice : public Driver {
 public:
  // Found once at start.
  virtual bool stdinIsConsole() const = 0;
  virtual bool stdoutIsConsole() const = 0;
  // Writes bytes to standard output (used while it is redirected, and for
  // the error report). False once standard output is lost (closed, failing,
  // or taking no byte for a long time): these bytes did not all go out, and
  // no later ones will.
  virtual bool writeStdout(std::string_view bytes) = 0;
  // Text for standard error that must not land on the game's screen (a
  // report that standard output could not take, a fault of the program):
  // kept, and written at the end once the terminal has been given back.
  virtual void reportOnStandardError(std::string_view text) = 0;
  // The signal that asked the program to stop (SIGTERM, SIGHUP, SIGQUIT), or
  // 0 while none has.
  virtual int terminationRequest() = 0;
};

}  // namespace torva

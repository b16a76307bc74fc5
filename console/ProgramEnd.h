#pragma once
// Every end of the program travels as a ProgramEnd from the place where it
// happens to the entry point, which writes the report, runs the end sequence
// once and returns the exit code. It is not a std::exception, so no handler
// meant for errors can swallow it on the way.

#include <cstdint>
#include <string>

namespace torva {

struct ErrorLocation {
  std::uint16_t segment = 0;
  std::uint16_t offset = 0;
};

struct ProgramEnd {
  enum class Cause {
    orderly,         // endProgram
    numberedError,   // reportFatalError with a number
    systemError,     // one of the system's own errors, known by its message
    breakKey,        // reportBreak
    signal,          // SIGTERM, SIGHUP or SIGQUIT asked the program to stop
    startupFailure,  // "run-time error R600x"
    internalFault,   // an exception of the program itself that nothing handled
  };

  Cause cause = Cause::orderly;
  int errorNumber = 0;    // numberedError
  std::string message;    // systemError; startupFailure: the code ("R6002"); internalFault: what()
  bool withLocation = true;  // systemError: whether the location is written
  int signalNumber = 0;   // signal
  ErrorLocation location;
};

}  // namespace torva

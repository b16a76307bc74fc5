#pragma once
// Every end of the program travels as a ProgramEnd from the place where it
// happens to run(), which writes the report, runs the end sequence once and
// returns the exit code. It is not a std::exception, so no handler meant
// for errors can swallow it on the way.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/interface/ErrorNumber.h"

namespace torva {

struct ErrorLocation {
  std::uint16_t segment = 0;
  std::uint16_t offset = 0;
};

// The system's own errors, known by their message alone: the two ways the
// start-up can fail here. They are reported with the message alone, with no
// location and no key prompt.
enum class SystemError {
  runtimeInitialization,  // a device of the machine cannot be set up
  outOfMemoryAtStart,     // the memory for the start-up cannot be had
};
std::string_view systemErrorMessage(SystemError error);

struct ProgramEnd {
  enum class Cause {
    orderly,        // endProgram
    numberedError,  // reportFatalError
    systemError,    // one of the system's own errors
    breakKey,       // reportBreak
    signal,         // SIGTERM, SIGHUP or SIGQUIT asked the program to stop
    internalFault,  // an exception of the program itself that nothing handled
  };

  static ProgramEnd numbered(ErrorNumber error, ErrorLocation at);
  static ProgramEnd system(SystemError error, ErrorLocation at = {});
  static ProgramEnd breakKey();
  static ProgramEnd signal(int signalNumber);
  static ProgramEnd internalFault(std::string_view what);

  Cause cause = Cause::orderly;
  ErrorNumber errorNumber = ErrorNumber::none;                   // numberedError
  SystemError systemError = SystemError::runtimeInitialization;  // systemError
  std::string message;                                           // internalFault: what went wrong
  int signalNumber = 0;                                          // signal
  ErrorLocation location;
};

// The exit status of an end: 0 for the orderly end and the break key, the
// error's number after a numbered error (1 when it has none of 1 to 255), 1
// after one of the system's own errors, 128 + the signal's number after a
// signal, kInternalFaultStatus after an internal fault.
int exitStatus(const ProgramEnd& end);

// The exit status of an internal fault: no error number and no signal
// status (129 and up) is 125.
inline constexpr int kInternalFaultStatus = 125;

}  // namespace torva

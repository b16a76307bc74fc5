#pragma once
// How the program ends: the orderly end, the report of a fatal error, and
// the break key. The reporting calls never return: they carry the end to the
// entry point (runProgram), which writes the report and runs the one end
// sequence.

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "console/ProgramEnd.h"
#include "platform/Platform.h"

namespace torva {

struct Console;

// The text of a numbered error, or "Unprintable error".
std::string_view errorMessage(int errorNumber);

// The system's own errors, known by their message alone.
enum class SystemError {
  stringSpaceCorrupt,      // internal
  outOfStackSpace,         // internal
  memoryArena,             // memory
  farHeapCorrupt,          // memory
  requiresNewerDos,        // start-up
  runtimeInitialization,   // start-up
  outOfMemoryAtStart,      // start-up: the memory for strings cannot be set up
};
std::string_view systemErrorMessage(SystemError error);
// The internal errors are reported with the location and the key prompt;
// the memory and start-up errors with the message alone.
bool systemErrorHasLocation(SystemError error);

// The text under "run-time error R600x", or nothing for an unknown code.
std::optional<std::string_view> startupFailureText(std::string_view code);

// The end that a failure of the start-up (a device that cannot be set up,
// memory that cannot be had) comes to: "Out of memory" for std::bad_alloc,
// "Error during run-time initialization" for anything else. Report it with
// FatalErrorReport::finish.
ProgramEnd startupEnd(std::exception_ptr failure);

// The end of a fault of the program itself: an exception that no part of it
// handles. Its report ("torva: internal error: ...") goes to standard error
// once the terminal has been given back.
ProgramEnd internalFaultEnd(std::string_view what);
std::string internalFaultReport(const ProgramEnd& end);

// The exit status of an internal fault: no error number and no signal
// status (129 and up) is 125.
inline constexpr int kInternalFaultStatus = 125;

class FatalErrorReport {
 public:
  explicit FatalErrorReport(Platform& platform) : platform_(platform) {}

  // The game statement now running, for the report's address: the module
  // (1 the game flow, 2 the results) and the step within it.
  void atStatement(std::uint16_t module, std::uint16_t step) {
    location_ = {module, step};
  }
  ErrorLocation errorLocation() const { return location_; }

  [[noreturn]] void endProgram() const;
  [[noreturn]] void reportFatalError(int errorNumber) const;
  // One of the system's own errors, identified by its message alone.
  [[noreturn]] void reportSystemError(std::string_view message, bool withLocation) const;
  [[noreturn]] void reportSystemError(SystemError error) const;
  [[noreturn]] void reportBreak() const;
  [[noreturn]] void reportSignal(int signalNumber) const;
  // A failure of the program's own start-up code: "R6000", "R6002", "R6003".
  [[noreturn]] void reportStartupFailure(std::string_view code) const;
  // Ends the program if a signal has asked it to stop; the waits run it
  // each time they wake.
  void checkTermination() const;

  // Writes the report of `end`, runs the end sequence and returns the exit
  // code. It runs once: a later call does nothing and returns the same code.
  int finish(Console& console, const ProgramEnd& end);
  bool finished() const { return exitCode_.has_value(); }

 private:
  void writeStandardOutput(Console& console, std::string_view bytes);
  void waitForKey() const;

  Platform& platform_;
  ErrorLocation location_{};
  std::optional<int> exitCode_;
  std::string unwritten_;  // the report that a lost standard output did not take
};

// The exit status of an end: 0 for the orderly end and the break key, the
// error's number after a numbered error (1 when it has none of 1 to 255), 1
// after one of the system's own errors, 255 after a start-up failure, 128 +
// the signal's number after a signal, kInternalFaultStatus after an
// internal fault.
int exitStatus(const ProgramEnd& end);

// Runs `body` (the game) and every end it comes to; returns the exit code.
// Memory that runs out during the run is reported as "Out of string space";
// any other exception that reaches here is an internal fault.
int runProgram(Console& console, void (*body)(Console&));

}  // namespace torva

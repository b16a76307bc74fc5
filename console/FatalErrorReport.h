#pragma once
// How the program ends: the orderly end, the report of a fatal error, and
// the break key. The reporting calls never return: they carry the end to the
// entry point (runProgram), which writes the report and runs the one end
// sequence.

#include <cstdint>
#include <string>
#include <string_view>

#include "console/ProgramEnd.h"
#include "platform/Platform.h"

namespace torva {

struct Console;

// The text of a numbered error, or "Unprintable error".
std::string_view errorMessage(int errorNumber);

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
  [[noreturn]] void reportBreak() const;
  [[noreturn]] void reportSignal(int signalNumber) const;
  // Ends the program if a signal has asked it to stop; the waits run it
  // each time they wake.
  void checkTermination() const;

  // Writes the report of `end`, runs the end sequence and returns the exit
  // code. Run once, by the entry point.
  int finish(Console& console, const ProgramEnd& end);

 private:
  Platform& platform_;
  ErrorLocation location_{};
};

// Runs `body` (the game) and every end it comes to; returns the exit code.
int runProgram(Console& console, void (*body)(Console&));

}  // namespace torva

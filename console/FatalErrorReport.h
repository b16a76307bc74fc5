#pragma once
// How the services end the program: the orderly end, a fatal error, the
// break key, and a signal that asks the program to stop. None of these
// calls returns: each carries its ProgramEnd to run(), which writes the
// report and runs the end sequence (console/EndSequence).

#include <cstdint>

#include "console/ProgramEnd.h"
#include "platform/interface/ErrorNumber.h"
#include "platform/interface/Process.h"

namespace torva {

class FatalErrorReport {
 public:
  explicit FatalErrorReport(ProcessDevice& process) : process_(process) {}

  // The game statement now running, for the report's address: the module
  // (1 the game flow, 2 the results) and the step within it.
  void atStatement(std::uint16_t module, std::uint16_t step) { location_ = {module, step}; }
  ErrorLocation errorLocation() const { return location_; }

  [[noreturn]] void endProgram() const;
  [[noreturn]] void reportFatalError(ErrorNumber error) const;
  [[noreturn]] void reportBreak() const;
  // Ends the program if a signal has asked it to stop; every wait runs it
  // each time it wakes.
  void checkTermination() const;

 private:
  ProcessDevice& process_;
  ErrorLocation location_{};
};

}  // namespace torva

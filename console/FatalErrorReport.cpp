/*
 * Turns each way of ending into a thrown ProgramEnd, which unwinds the caller's stack.
 */
#include "console/FatalErrorReport.h"

namespace torva {

void FatalErrorReport::endProgram() const { throw ProgramEnd{}; }

void FatalErrorReport::reportFatalError(ErrorNumber error) const { throw ProgramEnd::numbered(error, location_); }

void FatalErrorReport::reportBreak() const { throw ProgramEnd::breakKey(); }

void FatalErrorReport::checkTermination() const {
  // Zero means no signal has come, and the caller carries on.
  if (const int signal = process_.terminationRequest()) throw ProgramEnd::signal(signal);
}

}  // namespace torva

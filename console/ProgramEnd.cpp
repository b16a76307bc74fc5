/*
 * Builds the record of why the program ends and maps it to an exit status. The factories fill in
 * the cause and the fields that belong to it, leaving the others at their defaults, so the cause
 * must be read first. A number that does not fit its status range comes out as 1.
 */
#include "console/ProgramEnd.h"

namespace torva {

std::string_view systemErrorMessage(SystemError error) {
  switch (error) {
    case SystemError::runtimeInitialization: return "Error during run-time initialization";
    case SystemError::outOfMemoryAtStart: return "Out of memory";
  }
  return "Unprintable error";
}

ProgramEnd ProgramEnd::numbered(ErrorNumber error, ErrorLocation at) {
  ProgramEnd end;
  end.cause = Cause::numberedError;
  end.errorNumber = error;
  end.location = at;
  return end;
}

ProgramEnd ProgramEnd::system(SystemError error, ErrorLocation at) {
  ProgramEnd end;
  end.cause = Cause::systemError;
  end.systemError = error;
  end.location = at;
  return end;
}

ProgramEnd ProgramEnd::breakKey() {
  ProgramEnd end;
  end.cause = Cause::breakKey;
  return end;
}

ProgramEnd ProgramEnd::signal(int signalNumber) {
  ProgramEnd end;
  end.cause = Cause::signal;
  end.signalNumber = signalNumber;
  return end;
}

ProgramEnd ProgramEnd::internalFault(std::string_view what) {
  ProgramEnd end;
  end.cause = Cause::internalFault;
  // Copied into the string, so the text outlives the exception whose what() it came from.
  end.message = what;
  return end;
}

int exitStatus(const ProgramEnd& end) {
  switch (end.cause) {
    case ProgramEnd::Cause::orderly:
    case ProgramEnd::Cause::breakKey:
      return 0;
    case ProgramEnd::Cause::numberedError: {
      // An error must never look like success, nor be cut to another number.
      const int number = numberOf(end.errorNumber);
      // 256 gives 1, where an eight-bit status would wrap to 0.
      return number >= 1 && number <= 255 ? number : 1;
    }
    case ProgramEnd::Cause::systemError:
      return 1;
    case ProgramEnd::Cause::signal:
      // SIGTERM, 15, gives 143; the limit of 127 keeps the sum within 255.
      return end.signalNumber >= 1 && end.signalNumber <= 127 ? 128 + end.signalNumber : 1;
    case ProgramEnd::Cause::internalFault:
      return kInternalFaultStatus;
  }
  return 1;
}

}  // namespace torva

#include "console/Run.h"

#include <exception>
#include <new>
#include <string>

#include "console/Console.h"

namespace torva {
namespace {

constexpr std::string_view kUnknownFault = "an exception of unknown type";

// The end that a failure of the start-up comes to: "Out of memory" for
// memory that cannot be had, "Error during run-time initialization" for a
// device that cannot be set up. What went wrong, if known, goes to `cause`.
ProgramEnd startupEnd(std::exception_ptr failure, std::string& cause) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::bad_alloc&) {
    return ProgramEnd::system(SystemError::outOfMemoryAtStart);
  } catch (const std::exception& error) {
    cause = error.what();
  } catch (...) {
  }
  return ProgramEnd::system(SystemError::runtimeInitialization);
}

// Nothing of the console can be used: the machine is taken down, then the
// report goes straight to standard output, with no key prompt.
int endStartup(Machine& machine, const ProgramEnd& end, const std::string& cause) {
  if (!cause.empty()) machine.processDevice().reportOnStandardError("torva: " + cause + "\n");
  machine.shutdown();
  const std::string report = "\r\n" + std::string(systemErrorMessage(end.systemError)) + "\r\n";
  machine.processDevice().writeStdout(report);
  return exitStatus(end);
}

// A fault outside the game's run (in the end sequence itself, in the wait
// before the game): reported on standard error once the terminal is back.
int internalFault(Machine& machine, std::string_view what) {
  const ProgramEnd end = ProgramEnd::internalFault(what);
  machine.processDevice().reportOnStandardError(internalFaultReport(end));
  return exitStatus(end);
}

}  // namespace

int run(Console& console, const GameBody& game) {
  ProgramEnd end;
  try {
    game(console);
  } catch (const ProgramEnd& caught) {
    end = caught;
  } catch (const std::bad_alloc&) {
    end = ProgramEnd::numbered(ErrorNumber::outOfStringSpace, console.report.errorLocation());
  } catch (const std::exception& fault) {
    end = ProgramEnd::internalFault(fault.what());
  } catch (...) {
    end = ProgramEnd::internalFault(kUnknownFault);
  }
  return console.ending.finish(end);
}

int run(Machine& machine, const GameBody& game) {
  try {
    machine.init();
  } catch (const MachineUnavailable& unavailable) {
    // Not a failure of the start-up: the machine asked for is not there.
    machine.processDevice().reportOnStandardError(std::string(unavailable.what()) + "\n");
    machine.shutdown();
    return unavailable.status();
  } catch (...) {
    std::string cause;
    const ProgramEnd end = startupEnd(std::current_exception(), cause);
    return endStartup(machine, end, cause);
  }
  int exitCode = 0;
  try {
    Console console(machine.platform());
    if (machine.waitUntilUsable()) {
      exitCode = run(console, game);
      if (!console.ending.keyPromptWaited()) machine.holdLastScreen();
    } else {
      exitCode = console.ending.finish(ProgramEnd::signal(machine.processDevice().terminationRequest()));
    }
  } catch (const std::exception& error) {
    exitCode = internalFault(machine, error.what());
  } catch (...) {
    exitCode = internalFault(machine, kUnknownFault);
  }
  // The terminal given back, what others wrote meanwhile shown below the
  // game, then the program's own words for standard error.
  machine.shutdown();
  return exitCode;
}

}  // namespace torva

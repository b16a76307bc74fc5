// The entry point: the real machine brought up, the game run to its end, the
// machine taken down again, and the exit code returned.

#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>

#include "console/Console.h"
#include "game/GameFlow.h"
#include "platform/real/RealPlatform.h"

namespace {

// A device that cannot be set up (or made at all) ends the program before
// the game with the system's own message ("Out of memory", "Error during
// run-time initialization") and no key prompt.
int reportStartupFailure(std::optional<torva::RealPlatform>& machine) {
  const torva::ProgramEnd end = torva::startupEnd(std::current_exception());
  if (machine) machine->shutdown();
  const std::string text = "\r\n" + end.message + "\r\n";
  if (::write(STDOUT_FILENO, text.data(), text.size()) < 0) {
    // Nothing more can be said when standard output is gone.
  }
  return torva::exitStatus(end);
}

// A fault of the program itself outside the game's run: reported on
// standard error once the terminal has been given back.
int internalFault(torva::RealPlatform& machine, const char* what) {
  const torva::ProgramEnd end = torva::internalFaultEnd(what);
  machine.platform().process.reportOnStandardError(torva::internalFaultReport(end));
  return torva::exitStatus(end);
}

}  // namespace

int main() {
  std::setlocale(LC_CTYPE, "");  // the terminal's character set, read by the display
  std::optional<torva::RealPlatform> machine;
  try {
    machine.emplace();
    machine->init();
  } catch (...) {
    return reportStartupFailure(machine);
  }
  int exitCode = 0;
  try {
    if (machine->waitForLargeEnoughTerminal()) {
      torva::Console console(machine->platform());
      exitCode = torva::runProgram(console, torva::runGame);
    } else {
      torva::ProgramEnd stopped;
      stopped.cause = torva::ProgramEnd::Cause::signal;
      stopped.signalNumber = machine->platform().process.terminationRequest();
      exitCode = torva::exitStatus(stopped);
    }
  } catch (const std::exception& error) {
    exitCode = internalFault(*machine, error.what());
  } catch (...) {
    exitCode = internalFault(*machine, "an exception of unknown type");
  }
  // The terminal given back, what others wrote meanwhile shown below the
  // game, then the program's own words for standard error.
  machine->shutdown();
  return exitCode;
}

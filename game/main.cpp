// The entry point: the real machine brought up, the game run to its end, the
// machine taken down again, and the exit code returned.

#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <exception>
#include <string>

#include "console/Console.h"
#include "game/GameFlow.h"
#include "platform/real/RealPlatform.h"

namespace {

// A device that cannot be set up ends the program before the game with the
// system's own message ("Out of memory", "Error during run-time
// initialization") and no key prompt.
int reportStartupFailure(torva::RealPlatform& machine) {
  const torva::ProgramEnd end = torva::startupEnd(std::current_exception());
  machine.shutdown();
  const std::string text = "\r\n" + end.message + "\r\n";
  if (::write(STDOUT_FILENO, text.data(), text.size()) < 0) {
    // Nothing more can be said when standard output is gone.
  }
  return torva::exitStatus(end);
}

}  // namespace

int main() {
  std::setlocale(LC_CTYPE, "");  // the terminal's character set, read by the display
  torva::RealPlatform machine;
  try {
    machine.init();
  } catch (...) {
    return reportStartupFailure(machine);
  }
  int exitCode = 0;
  try {
    if (!machine.waitForLargeEnoughTerminal()) {
      machine.shutdown();
      return 128 + machine.platform().process.terminationRequest();
    }
    torva::Console console(machine.platform());
    exitCode = torva::runProgram(console, torva::runGame);
  } catch (const std::exception& error) {
    // Every end of the game comes back as an exit code; this is a fault of
    // the program itself.
    machine.shutdown();
    std::fprintf(stderr, "torva: internal error: %s\n", error.what());
    return 70;
  }
  machine.shutdown();
  return exitCode;
}

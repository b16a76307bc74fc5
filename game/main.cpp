// The entry point: the real machine brought up, the game run to its end, the
// machine taken down again, and the exit code returned.

#include <cstdio>
#include <exception>

#include "console/Console.h"
#include "game/GameFlow.h"
#include "platform/real/RealPlatform.h"

int main() {
  torva::RealPlatform machine;
  int exitCode = 0;
  try {
    machine.init();
    if (!machine.waitForLargeEnoughTerminal()) {
      machine.shutdown();
      return 128 + machine.platform().process.terminationRequest();
    }
    torva::Console console(machine.platform());
    exitCode = torva::runProgram(console, torva::runGame);
  } catch (const std::exception& error) {
    // Nothing of the game's own ends here: those all come back as exit
    // codes. This is a fault of the program itself.
    machine.shutdown();
    std::fprintf(stderr, "torva: %s\n", error.what());
    return 70;
  }
  machine.shutdown();
  return exitCode;
}

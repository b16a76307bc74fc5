// The entry point: the game run on the real machine, to its end.

#include <clocale>

#include "console/Run.h"
#include "game/GameFlow.h"
#include "platform/real/RealPlatform.h"

int main() {
  std::setlocale(LC_CTYPE, "");  // the terminal's character set, read by the display
  torva::RealPlatform machine;   // holds no device until run() brings it up
  return torva::run(machine, [](torva::Console& console) { torva::runGame(console); });
}

// The entry point of the page: one run of the game on a web machine made
// for it, to its end. The page calls it for every run, on a module
// instance of its own.

#include <emscripten.h>

#include "console/Run.h"
#include "game/GameFlow.h"
#include "platform/web/WebMachine.h"

extern "C" EMSCRIPTEN_KEEPALIVE int torva_run() {
  torva::WebMachine machine;
  return torva::run(machine, [](torva::Console& console) { torva::runGame(console); });
}

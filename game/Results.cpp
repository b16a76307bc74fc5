#include "game/Results.h"

#include "console/Console.h"

namespace torva {

// The results table comes with its own change; until then the run ends here.
void showResults(Console& console, GameState&) { console.report.endProgram(); }

}  // namespace torva

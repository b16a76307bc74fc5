#pragma once
// The game flow: the sound question, the title, the games and the play-again
// question; it hands over to the results and never returns.

namespace torva {

struct Console;
struct GameState;

// Module numbers of the error report's address.
inline constexpr unsigned kGameFlowModule = 1;
inline constexpr unsigned kResultsModule = 2;

void runGame(Console& console);
void runGame(Console& console, GameState& state);

}  // namespace torva

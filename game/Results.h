#pragma once
// The results table and the closing notice: the end of every run.

namespace torva {

struct Console;
struct GameState;

[[noreturn]] void showResults(Console& console, GameState& state);

}  // namespace torva

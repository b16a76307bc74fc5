#pragma once
// Every variable of a run, owned by the game flow from start to end.

#include <array>
#include <cstdint>
#include <string>

namespace torva {

struct GameRecord {
  float guessCount = 0;  // wrong guesses; the winning guess is not counted
  std::string wonMark;   // "X" or "-", empty until the game is recorded
  std::string lostMark;
};

struct GameState {
  float gameNumber = 0;
  std::string soundChoice;
  float loopCounter = 0;
  float drawnNumber = 0;
  std::int16_t wrongGuesses = 0;
  std::string rangeError;
  float guess = 0;
  std::string playAgainAnswer;
  float tableRow = 0;
  std::array<GameRecord, 11> records{};  // by game number; 1 to 9 are used

  bool soundOn() const { return soundChoice == "y"; }
};

// A real used as an index or a screen row: rounded to the nearest integer.
inline int wholeNumber(float value) { return static_cast<int>(value < 0 ? value - 0.5f : value + 0.5f); }

}  // namespace torva

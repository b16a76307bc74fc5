#pragma once
// Texts the game shows, for the tests that drive the built program and wait
// for its screens.

namespace torva {

inline constexpr char kSoundQuestion[] = "Do You Want Sound?(Y/n)";
inline constexpr char kPlayfield[] = "-1 WILL QUIT";
inline constexpr char kLost[] = "SORRY...YOU LOSE!";
inline constexpr char kPlayAgain[] = "Play Again(y/n):";
inline constexpr char kResults[] = "Press <SPACE> When Done...";
inline constexpr char kNotice[] = "Thank you for your support!";
inline constexpr char kKeyPrompt[] = "Hit any key to return to system";

}  // namespace torva

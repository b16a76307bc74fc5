#pragma once
// The PC keyboard's scan codes of the extended keys this system knows: the
// second byte of a polled extended key, and what the line editor acts on.
// Every front end (the terminal's key decoder, a window's key map) and the
// line editor name them from here.

#include <array>
#include <cstdint>

namespace torva::scan {

inline constexpr std::uint8_t ctrl2 = 3;  // Ctrl+2, the NUL key
inline constexpr std::uint8_t shiftTab = 15;
inline constexpr std::uint8_t f1 = 59;        // F1 to F10: 59 to 68
inline constexpr std::uint8_t home = 71;
inline constexpr std::uint8_t up = 72;
inline constexpr std::uint8_t pageUp = 73;
inline constexpr std::uint8_t left = 75;
inline constexpr std::uint8_t right = 77;
inline constexpr std::uint8_t end = 79;
inline constexpr std::uint8_t down = 80;
inline constexpr std::uint8_t pageDown = 81;
inline constexpr std::uint8_t insert = 82;
inline constexpr std::uint8_t del = 83;
inline constexpr std::uint8_t shiftF1 = 84;   // Shift+F1 to Shift+F10: 84 to 93
inline constexpr std::uint8_t ctrlF1 = 94;    // Ctrl+F1 to Ctrl+F10: 94 to 103
inline constexpr std::uint8_t altF1 = 104;    // Alt+F1 to Alt+F10: 104 to 113
inline constexpr std::uint8_t ctrlPrintScreen = 114;
inline constexpr std::uint8_t ctrlLeft = 115;
inline constexpr std::uint8_t ctrlRight = 116;
inline constexpr std::uint8_t ctrlEnd = 117;
inline constexpr std::uint8_t ctrlPageDown = 118;
inline constexpr std::uint8_t ctrlHome = 119;
inline constexpr std::uint8_t alt1 = 120;     // Alt+1 to Alt+9, Alt+0, Alt+minus, Alt+equals: 120 to 131
inline constexpr std::uint8_t altEquals = 131;
inline constexpr std::uint8_t ctrlPageUp = 132;
inline constexpr std::uint8_t f11 = 133;      // F11, F12
inline constexpr std::uint8_t shiftF11 = 135;
inline constexpr std::uint8_t ctrlF11 = 137;
inline constexpr std::uint8_t altF11 = 139;
inline constexpr std::uint8_t altF12 = 140;

// The letter keys A to Z, which Alt with a letter reports.
inline constexpr std::array<std::uint8_t, 26> kLetters = {30, 48, 46, 32, 18, 33, 34, 35, 23,
                                                          36, 37, 38, 50, 49, 24, 25, 16, 19,
                                                          31, 20, 22, 47, 17, 45, 21, 44};

// The extended key of Alt with a key of the main block (a letter of either
// case, a digit, minus, equals), or 0 when the PC has none.
constexpr std::uint8_t altWith(char32_t c) {
  if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
  if (c >= 'a' && c <= 'z') return kLetters[c - 'a'];
  if (c >= '1' && c <= '9') return static_cast<std::uint8_t>(alt1 + (c - '1'));
  if (c == '0') return alt1 + 9;
  if (c == '-') return alt1 + 10;
  if (c == '=') return altEquals;
  return 0;
}

}  // namespace torva::scan

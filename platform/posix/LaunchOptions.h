#pragma once
// The program's command line. The game itself takes none; the options only
// choose the machine it runs on: the terminal (the default) or a window of
// its own.

#include <span>
#include <string>

#include "platform/pc/PictureGeometry.h"

namespace torva {

struct LaunchOptions {
  enum class Screen { terminal, window };
  Screen screen = Screen::terminal;
  PictureAspect aspect = PictureAspect::squarePixels;  // the window's picture
  // Not empty when the command line is not one the program takes (--help
  // included): the one line to write on standard error before exiting.
  std::string refusal;
};

// The exit status after a refused command line.
inline constexpr int kUsageStatus = 2;
// The exit status when --window finds no window to open (no font, no SDL,
// no display).
inline constexpr int kNoWindowStatus = 3;

// `arguments`: the command line after the program's name.
LaunchOptions parseLaunchOptions(std::span<const char* const> arguments);

}  // namespace torva

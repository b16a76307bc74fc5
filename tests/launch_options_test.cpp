// The command line: none chooses the terminal, --window the window (with
// --stretch for the 4:3 picture), and anything else, --help included, is
// answered with one line for standard error.

#include <gtest/gtest.h>

#include <vector>

#include "platform/posix/LaunchOptions.h"

namespace torva {
namespace {

TEST(LaunchOptionsTest, ChoosesTheScreenOrRefusesInOneLine) {
  using Screen = LaunchOptions::Screen;
  const struct {
    // The options alone, without the program's name; the empty list is a bare start.
    std::vector<const char*> arguments;
    Screen screen;
    PictureAspect aspect;
    // Compared in full, so a changed word fails the row. Empty means the arguments are accepted.
    const char* refusal;
  } cases[] = {
      {{}, Screen::terminal, PictureAspect::squarePixels, ""},
      {{"--window"}, Screen::window, PictureAspect::squarePixels, ""},
      {{"--window", "--stretch"}, Screen::window, PictureAspect::pcMonitor, ""},
      {{"--stretch", "--window"}, Screen::window, PictureAspect::pcMonitor, ""},
      {{"--help"}, Screen::terminal, PictureAspect::squarePixels, "usage: torva [--window [--stretch]]"},
      {{"--window", "-h"}, Screen::window, PictureAspect::squarePixels, "usage: torva [--window [--stretch]]"},
      {{"--stretch"}, Screen::terminal, PictureAspect::squarePixels,
       "torva: --stretch is for the window (--window); usage: torva [--window [--stretch]]"},
      {{"--windows"}, Screen::terminal, PictureAspect::squarePixels,
       "torva: unknown option '--windows'; usage: torva [--window [--stretch]]"},
      {{"--window", "x"}, Screen::window, PictureAspect::squarePixels,
       "torva: unknown option 'x'; usage: torva [--window [--stretch]]"},
      {{""}, Screen::terminal, PictureAspect::squarePixels,
       "torva: unknown option ''; usage: torva [--window [--stretch]]"},
  };
  for (const auto& c : cases) {
    const LaunchOptions options = parseLaunchOptions(c.arguments);
    // front() on an empty list would be undefined, so the bare start gets a label. A failure names
    // the first argument only: {"--window"} and {"--window", "x"} both print --window.
    const std::string shown = c.arguments.empty() ? "(none)" : c.arguments.front();
    EXPECT_EQ(options.refusal, c.refusal) << shown;
    // Screen and aspect are compared only when nothing was refused. In the refused rows those two
    // values go unchecked: {"--window", "-h"} has to match in its usage line alone.
    if (options.refusal.empty()) {
      EXPECT_EQ(options.screen, c.screen) << shown;
      EXPECT_EQ(options.aspect, c.aspect) << shown;
    }
    // Accepted rows come through here too, and their empty refusal passes.
    EXPECT_EQ(options.refusal.find('\n'), std::string::npos) << "one line";
  }
}

}  // namespace
}  // namespace torva

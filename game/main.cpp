// The entry point: the game run to its end on the real machine, the
// terminal or, with --window, a window of its own.

#include <unistd.h>

#include <clocale>
#include <memory>
#include <span>
#include <string>

#include "console/Run.h"
#include "game/GameFlow.h"
#include "platform/posix/LaunchOptions.h"
#include "platform/posix/PosixMachine.h"
#include "platform/terminal/TerminalFrontEnd.h"
#include "platform/window/WindowFrontEnd.h"

namespace {

// The front end that accepted options choose.
std::unique_ptr<torva::FrontEnd> makeFrontEnd(const torva::LaunchOptions& options) {
  if (options.screen == torva::LaunchOptions::Screen::window) {
    torva::WindowOptions window;
    window.aspect = options.aspect;
    return std::make_unique<torva::WindowFrontEnd>(window);
  }
  return std::make_unique<torva::TerminalFrontEnd>();
}

}  // namespace

int main(int argc, char** argv) {
  // The terminal's character set, read by the display; the window's input.
  std::setlocale(LC_CTYPE, "");
  const torva::LaunchOptions options =
      torva::parseLaunchOptions(std::span<const char* const>(argv + 1, static_cast<std::size_t>(argc - 1)));
  if (!options.refusal.empty()) {
    const std::string line = options.refusal + "\n";
    if (::write(STDERR_FILENO, line.data(), line.size()) < 0) {
      // Nothing more can be said when standard error is gone.
    }
    return torva::kUsageStatus;
  }
  torva::PosixMachine machine(makeFrontEnd(options));
  return torva::run(machine, [](torva::Console& console) { torva::runGame(console); });
}

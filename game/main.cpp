// The entry point: the real machine (the terminal, or with --window a window
// of its own) brought up, the game run to its end, the machine taken down
// again, and the exit code returned.

#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <exception>
#include <optional>
#include <span>
#include <string>

#include "console/Console.h"
#include "game/GameFlow.h"
#include "platform/real/LaunchOptions.h"
#include "platform/real/RealPlatform.h"
#include "platform/real/WindowPlatform.h"

namespace {

// A device that cannot be set up (or made at all) ends the program before
// the game with the system's own message ("Out of memory", "Error during
// run-time initialization") and no key prompt.
template <typename Machine>
int reportStartupFailure(std::optional<Machine>& machine) {
  const torva::ProgramEnd end = torva::startupEnd(std::current_exception());
  if (machine) machine->shutdown();
  const std::string text = "\r\n" + end.message + "\r\n";
  if (::write(STDOUT_FILENO, text.data(), text.size()) < 0) {
    // Nothing more can be said when standard output is gone.
  }
  return torva::exitStatus(end);
}

// A fault of the program itself outside the game's run: reported on
// standard error once the terminal has been given back.
template <typename Machine>
int internalFault(Machine& machine, const char* what) {
  const torva::ProgramEnd end = torva::internalFaultEnd(what);
  machine.platform().process.reportOnStandardError(torva::internalFaultReport(end));
  return torva::exitStatus(end);
}

void sayOnStandardError(const std::string& line) {
  const std::string text = line + "\n";
  if (::write(STDERR_FILENO, text.data(), text.size()) < 0) {
    // Nothing more can be said when standard error is gone.
  }
}

// The game on one machine: brought up, run to its end, taken down again.
template <typename Machine, typename... Options>
int play(const Options&... options) {
  std::optional<Machine> machine;
  try {
    machine.emplace(options...);
    machine->init();
  } catch (const torva::WindowUnavailable& why) {
    if (machine) machine->shutdown();
    sayOnStandardError(std::string("torva --window: ") + why.what());
    return torva::kNoWindowStatus;
  } catch (...) {
    return reportStartupFailure(machine);
  }
  int exitCode = 0;
  try {
    bool ready = true;
    if constexpr (requires { machine->waitForLargeEnoughTerminal(); }) ready = machine->waitForLargeEnoughTerminal();
    if (ready) {
      torva::Console console(machine->platform());
      exitCode = torva::runProgram(console, torva::runGame);
    } else {
      torva::ProgramEnd stopped;
      stopped.cause = torva::ProgramEnd::Cause::signal;
      stopped.signalNumber = machine->platform().process.terminationRequest();
      exitCode = torva::exitStatus(stopped);
    }
  } catch (const std::exception& error) {
    exitCode = internalFault(*machine, error.what());
  } catch (...) {
    exitCode = internalFault(*machine, "an exception of unknown type");
  }
  // The terminal given back, what others wrote meanwhile shown below the
  // game, then the program's own words for standard error.
  machine->shutdown();
  return exitCode;
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_CTYPE, "");  // the terminal's character set, read by the display; the window's input
  const torva::LaunchOptions options =
      torva::parseLaunchOptions(std::span<const char* const>(argv + 1, static_cast<std::size_t>(argc - 1)));
  if (!options.refusal.empty()) {
    sayOnStandardError(options.refusal);
    return torva::kUsageStatus;
  }
  if (options.screen == torva::LaunchOptions::Screen::window) {
    torva::WindowPlatformOptions window;
    window.aspect = options.aspect;
    return play<torva::WindowPlatform>(window);
  }
  return play<torva::RealPlatform>();
}

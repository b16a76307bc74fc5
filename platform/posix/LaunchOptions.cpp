/*
 * Reads the command line in one pass, left to right, and reports the first argument it cannot go
 * on with as text in the result, not by an exception.
 */
#include "platform/posix/LaunchOptions.h"

#include <string_view>


namespace torva {
namespace {

constexpr std::string_view kUsage = "usage: torva [--window [--stretch]]";

}  // namespace

LaunchOptions parseLaunchOptions(std::span<const char* const> arguments) {
  LaunchOptions options;
  bool stretch = false;
  for (const char* argument : arguments) {
    const std::string_view option(argument);
    if (option == "--window") {
      options.screen = LaunchOptions::Screen::window;
    } else if (option == "--stretch") {
      stretch = true;
    } else if (option == "--help" || option == "-h") {
      // Options already read stay set: --window --help returns with screen at window, so refusal
      // must be looked at first.
      options.refusal = std::string(kUsage);
      return options;
    } else {
      options.refusal = "torva: unknown option '" + std::string(option) + "'; " + std::string(kUsage);
      return options;
    }
  }
  // Checked after the loop so that the order is free: --stretch --window passes, --stretch alone
  // is refused.
  if (stretch && options.screen != LaunchOptions::Screen::window) {
    options.refusal = "torva: --stretch is for the window (--window); " + std::string(kUsage);
    return options;
  }
  if (stretch) options.aspect = PictureAspect::pcMonitor;
  return options;
}

}  // namespace torva

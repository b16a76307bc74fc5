// Temporary bodies for the services that are still being built; each moves
// into its own file as it lands.
#include <stdexcept>

#include "console/Console.h"

namespace torva {

Keyboard::Keyboard(Platform& platform, TextScreen& screen, FatalErrorReport& report)
    : platform_(platform), screen_(screen), report_(report) {}
Clock::Clock(Platform& platform, FatalErrorReport& report) : platform_(platform), report_(report) {}
ScreenImageLoader::ScreenImageLoader(Platform& platform, TextScreen& screen, FatalErrorReport& report)
    : platform_(platform), screen_(screen), report_(report) {}
Speaker::Speaker(Platform& platform, Keyboard& keyboard, FatalErrorReport& report)
    : platform_(platform), keyboard_(keyboard), report_(report) {}

}  // namespace torva

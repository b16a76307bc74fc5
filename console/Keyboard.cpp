#include "console/Keyboard.h"

namespace torva {

Keyboard::Keyboard(Platform& platform, TextScreen& screen, FatalErrorReport& report)
    : platform_(platform), screen_(screen), report_(report) {}

}  // namespace torva

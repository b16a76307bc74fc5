#include "console/Speaker.h"

namespace torva {

Speaker::Speaker(Platform& platform, Keyboard& keyboard, FatalErrorReport& report)
    : platform_(platform), keyboard_(keyboard), report_(report) {}

}  // namespace torva

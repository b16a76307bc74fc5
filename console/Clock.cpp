#include "console/Clock.h"

namespace torva {

Clock::Clock(Platform& platform, FatalErrorReport& report) : platform_(platform), report_(report) {}

}  // namespace torva

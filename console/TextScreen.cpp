#include "console/TextScreen.h"
namespace torva {
TextScreen::TextScreen(Platform& platform, FatalErrorReport& report) : platform_(platform), report_(report) {}
}  // namespace torva

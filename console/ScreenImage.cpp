#include "console/ScreenImage.h"

namespace torva {

ScreenImageLoader::ScreenImageLoader(Platform& platform, TextScreen& screen, FatalErrorReport& report)
    : platform_(platform), screen_(screen), report_(report) {}

}  // namespace torva

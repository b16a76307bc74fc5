#pragma once
// The console services of one run, built over one platform.

#include "console/Clock.h"
#include "console/FatalErrorReport.h"
#include "console/Keyboard.h"
#include "console/RandomGenerator.h"
#include "console/ScreenImage.h"
#include "console/Speaker.h"
#include "console/TextScreen.h"
#include "platform/Platform.h"

namespace torva {

struct Console {
  explicit Console(Platform& p)
      : platform(p),
        report(p),
        screen(p, report),
        keyboard(p, screen, report),
        clock(p, report),
        images(p, screen, report),
        speaker(p, keyboard, report) {}

  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  Platform& platform;
  FatalErrorReport report;
  TextScreen screen;
  Keyboard keyboard;
  Clock clock;
  RandomGenerator random;
  ScreenImageLoader images;
  Speaker speaker;
};

}  // namespace torva

/*
 * Wires one set of services together by reference, so that they share the same screen, keyboard
 * and error report.
 */
#pragma once
// The console services of one run, each over the devices it uses.

#include "console/Clock.h"
#include "console/EndSequence.h"
#include "console/FatalErrorReport.h"
#include "console/Keyboard.h"
#include "console/RandomGenerator.h"
#include "console/ScreenImage.h"
#include "console/Speaker.h"
#include "console/TextScreen.h"
#include "platform/interface/Platform.h"

namespace torva {

struct Console {
  explicit Console(Platform& p)
      : report(p.process),
        screen(p.display, p.process, report),
        keyboard(p.keys, p.clock, p.process, screen, report),
        clock(p.clock, p.keys, report),
        images(p.files, screen, report),
        speaker(p.speaker, p.clock, keyboard, report),
        ending(p.process, p.keys, p.clock, p.files, screen, speaker) {}

  // A copy's keyboard would still write to the screen of the original.
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // Members are built in the order declared here, so each stands below the services its
  // constructor takes: speaker after keyboard, ending after speaker.
  FatalErrorReport report;
  TextScreen screen;
  Keyboard keyboard;
  Clock clock;
  RandomGenerator random;
  ScreenImageLoader images;
  Speaker speaker;
  EndSequence ending;
};

}  // namespace torva

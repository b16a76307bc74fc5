#pragma once
// The small layer that stands in for the PC and DOS. The console services
// reach the machine only through these devices.

#include "platform/Clock.h"
#include "platform/Display.h"
#include "platform/FileSystem.h"
#include "platform/KeyInput.h"
#include "platform/Process.h"
#include "platform/SpeakerDevice.h"

namespace torva {

struct Platform {
  ClockDevice& clock;
  KeyInputDevice& keys;
  DisplayDevice& display;
  SpeakerDevice& speaker;
  FileSystemDevice& files;
  ProcessDevice& process;
};

}  // namespace torva

#pragma once
// The small layer that stands in for the PC and DOS. The console services
// reach the machine only through these devices.

#include "platform/interface/Clock.h"
#include "platform/interface/Display.h"
#include "platform/interface/FileSystem.h"
#include "platform/interface/KeyInput.h"
#include "platform/interface/Process.h"
#include "platform/interface/SpeakerDevice.h"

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

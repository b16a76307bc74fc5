#pragma once
// The deterministic platform: in-memory screen, scripted keys, virtual time,
// recorded tones, files in memory, a process with chosen redirections.

#include "platform/interface/Machine.h"
#include "platform/interface/Platform.h"
#include "platform/virtual/MemoryDisplay.h"
#include "platform/virtual/MemoryFiles.h"
#include "platform/virtual/ScriptedKeys.h"
#include "platform/virtual/VirtualClock.h"
#include "platform/virtual/VirtualProcess.h"
#include "platform/virtual/VirtualSpeaker.h"

namespace torva {

struct VirtualPlatformOptions {
  bool stdinConsole = true;
  bool stdoutConsole = true;
};

// Its devices are up from construction: init and shutdown have nothing to
// do.
class VirtualPlatform : public Machine {
 public:
  explicit VirtualPlatform(VirtualPlatformOptions options = {})
      : keys(!options.stdinConsole),
        speaker(clock),
        process(options.stdinConsole, options.stdoutConsole),
        platform_{clock, keys, display, speaker, files, process} {
    clock.addSource(keys);
  }
  VirtualPlatform(const VirtualPlatform&) = delete;
  VirtualPlatform& operator=(const VirtualPlatform&) = delete;

  void init() override {}
  void shutdown() override {}
  Platform& platform() override { return platform_; }
  ProcessDevice& processDevice() override { return process; }

  VirtualClock clock;
  ScriptedKeys keys;
  MemoryDisplay display;
  VirtualSpeaker speaker;
  MemoryFiles files;
  VirtualProcess process;

 private:
  Platform platform_;
};

}  // namespace torva

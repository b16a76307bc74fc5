#pragma once
// The console services over a real speaker of the test's choice (SDL's by
// default, or libpulse's) and a clock of the test's choice (virtual time, or
// MonotonicClock for real time), and what a process has mapped of the sound
// libraries.

#include <sys/types.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "console/Console.h"
#include "platform/audio/PulseSpeaker.h"
#include "platform/audio/SdlSpeaker.h"
#include "platform/virtual/MemoryDisplay.h"
#include "platform/virtual/MemoryFiles.h"
#include "platform/virtual/ScriptedKeys.h"
#include "platform/virtual/VirtualProcess.h"

namespace torva {

template <typename ClockType, typename SpeakerType = SdlSpeaker>
struct SpeakerMachine {
  // The speaker made with `arguments`.
  template <typename... Arguments>
  explicit SpeakerMachine(Arguments&&... arguments) : speaker(std::forward<Arguments>(arguments)...) {}

  // Lets `seconds` pass as the real platform's waits do: the speaker's
  // device closes when its silence has lasted long enough.
  void idle(double seconds) {
    const PitTime end = clock.now() + static_cast<PitTime>(seconds * kPitClockHz);
    while (clock.now() < end) {
      clock.waitUntil(std::min(end, speaker.closeDeadline()));
      speaker.closeWhenIdle();
    }
  }

  ClockType clock;
  ScriptedKeys keys;
  MemoryDisplay display;
  SpeakerType speaker;
  MemoryFiles files;
  VirtualProcess process;
  Platform platform{clock, keys, display, speaker, files, process};
  Console console{platform};
};

// The game's calls of the speaker (the title tune, two beeps, the win's
// tune), with the moment each one returns, and whether the player still
// runs long after: a speaker that fails must leave these as the virtual
// platform has them.
template <typename Clock>
std::vector<PitTime> playTheGamesSounds(Console& console, Clock& clock) {
  std::vector<PitTime> returned;
  console.speaker.prepareOutput();
  console.speaker.playNotes("abbcde");
  returned.push_back(clock.now());
  console.speaker.playTone(250, 7.0f);
  returned.push_back(clock.now());
  console.speaker.playTone(250, 7.0f);
  returned.push_back(clock.now());
  console.speaker.playNotes("AB");
  returned.push_back(clock.now());
  clock.advanceTo(clock.now() + 2000 * kStepPeriod);
  returned.push_back(console.speaker.playerRunning() ? 1 : 0);
  console.speaker.stopSound();
  return returned;
}

// The sound libraries' mappings in /proc/<pid>/maps (each mapped piece of
// SDL, ALSA, PulseAudio or PipeWire counts).
inline int audioLibrariesMapped(pid_t pid) {
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  int found = 0;
  for (std::string line; std::getline(maps, line);) {
    for (const char* name : {"libSDL2", "libasound", "libpulse", "libpipewire"}) {
      if (line.find(name) != std::string::npos) ++found;
    }
  }
  return found;
}

}  // namespace torva

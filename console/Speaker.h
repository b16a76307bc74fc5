#pragma once
// The speaker service: tones and note strings queued and played in the
// background on the step clock.

#include <cstdint>
#include <string_view>

#include "platform/Platform.h"

namespace torva {

class Keyboard;
class FatalErrorReport;

class Speaker {
 public:
  Speaker(Platform& platform, Keyboard& keyboard, FatalErrorReport& report);

  // Opens the audio output in the background once sound has been chosen.
  void prepareOutput();
  void playTone(std::int16_t frequency, float duration);
  void playNotes(std::string_view notes);
  void stopSound();

 private:
  Platform& platform_;
  Keyboard& keyboard_;
  FatalErrorReport& report_;
};

}  // namespace torva

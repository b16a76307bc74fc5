#pragma once
// The speaker of a real machine: the speaker interface, and what its
// machine does for it around each wait. A device whose output is closed
// after a silence by the program's own thread (SDL's, when the window
// shares SDL) names the moment the wait must end for that; the others have
// nothing to do there.

#include "platform/interface/SpeakerDevice.h"

namespace torva {

class AudioSpeaker : public SpeakerDevice {
 public:
  // When the output is due to close, on the monotonic clock in PIT periods;
  // kForever when nothing is due. The program's waits end there.
  virtual PitTime closeDeadline() { return kForever; }
  // Closes the output once its deadline has come.
  virtual void closeWhenIdle() {}
};

}  // namespace torva

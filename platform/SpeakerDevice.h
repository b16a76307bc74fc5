#pragma once
// The speaker: a tone generator that sounds a square wave or silence, changed
// on step boundaries, and the step clock that runs the sound player once per
// step (2048 periods of the 1193180 Hz clock) in the background.

#include <cstdint>

#include "platform/Driver.h"

namespace torva {

// What the step clock runs once per step.
class StepHandler {
 public:
  virtual ~StepHandler() = default;
  // Runs on the step clock; returns false when the player has stopped.
  virtual bool step() = 0;
};

class SpeakerDevice : public Driver {
 public:
  // Opens the audio output in the background; never makes the caller wait.
  virtual void openOutput() = 0;
  // Starts running the handler once per step; the first step comes one step
  // period after the call. Starting while running changes nothing.
  virtual void startSteps(StepHandler& handler) = 0;
  // Stops the step clock (the handler is not run again once this returns).
  virtual void stopSteps() = 0;
  // From the handler: the frequency that sounds from this step on; 0 is
  // silence.
  virtual void sound(std::uint16_t frequency) = 0;
};

}  // namespace torva

#pragma once
// The speaker: a tone generator that sounds a square wave or silence, changed
// on step boundaries (a step is 2048 periods of the 1193180 Hz clock).
//
// The sound service computes its timeline itself and hands the device the
// changes of a run of the player ahead of time: a run starts at a known
// moment, and from step k of it (k * kStepPeriod after the start) on a given
// frequency sounds. Nothing runs once per step; the device only turns the
// changes into sound.

#include <cstdint>

#include "platform/interface/Driver.h"
#include "platform/interface/Time.h"

namespace torva {

class SpeakerDevice : public Driver {
 public:
  // Sound has been chosen: gets the output ready, without waiting for it. A
  // run that comes before the output is ready is heard whole once it is;
  // without an output the runs are simply not heard.
  virtual void openOutput() = 0;
  // A run of the player begins at `start`, on the clock the program waits
  // on (the moment the sound service reckons its timeline from): its step k
  // begins k step periods later.
  virtual void startRun(PitTime start) = 0;
  // From step `step` of the current run on, `frequency` sounds (0 is
  // silence). Steps never go back; a change at the same step as the one
  // before it replaces that one (the silence that would have ended the run
  // there, when a further entry was queued in time).
  virtual void change(std::int64_t step, std::uint16_t frequency) = 0;
  // Silence at once: the run ends and the changes still to come are dropped.
  virtual void stop() = 0;
};

}  // namespace torva

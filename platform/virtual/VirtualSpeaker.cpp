#include "platform/virtual/VirtualSpeaker.h"

namespace torva {

void VirtualSpeaker::startSteps(StepHandler& handler) {
  if (handler_ != nullptr) return;
  handler_ = &handler;
  // Steps fall on the boundaries of the step clock, counted from time 0.
  nextStep_ = (clock_.now() / kStepPeriod + 1) * kStepPeriod;
}

void VirtualSpeaker::stopSteps() {
  handler_ = nullptr;
  nextStep_ = kForever;
}

PitTime VirtualSpeaker::nextEventTime(PitTime) { return handler_ ? nextStep_ : kForever; }

void VirtualSpeaker::fire(PitTime) {
  ++stepsRun_;
  nextStep_ += kStepPeriod;
  StepHandler* handler = handler_;
  if (handler != nullptr && !handler->step()) stopSteps();
}

}  // namespace torva

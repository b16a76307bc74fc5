#pragma once
// The speaker for tests: the step clock runs on virtual time and every change
// of the tone is recorded with the step at which it happened.

#include <vector>

#include "platform/SpeakerDevice.h"
#include "platform/virtual/VirtualClock.h"

namespace torva {

class VirtualSpeaker : public SpeakerDevice, public VirtualEventSource {
 public:
  struct ToneChange {
    PitTime at;              // virtual time of the step
    std::uint16_t frequency; // 0 is silence
  };

  explicit VirtualSpeaker(VirtualClock& clock) : clock_(clock) { clock.addSource(*this); }

  std::string_view name() const override { return "virtual speaker"; }
  void openOutput() override { opened_ = true; }
  void startSteps(StepHandler& handler) override;
  void stopSteps() override;
  void sound(std::uint16_t frequency) override { changes_.push_back({clock_.now(), frequency}); }

  PitTime nextEventTime(PitTime now) override;
  void fire(PitTime now) override;

  bool opened() const { return opened_; }
  bool running() const { return handler_ != nullptr; }
  const std::vector<ToneChange>& changes() const { return changes_; }
  long stepsRun() const { return stepsRun_; }

 private:
  VirtualClock& clock_;
  StepHandler* handler_ = nullptr;
  PitTime nextStep_ = kForever;
  std::vector<ToneChange> changes_;
  long stepsRun_ = 0;
  bool opened_ = false;
};

}  // namespace torva

#pragma once
// The speaker for tests: the changes of each run are heard on virtual time,
// and every change is recorded with the moment it sounded.

#include <deque>
#include <vector>

#include "platform/interface/SpeakerDevice.h"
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
  void startRun(PitTime start) override;
  // Throws std::logic_error for a change that goes back in time: the sound
  // service never makes one.
  void change(std::int64_t step, std::uint16_t frequency) override;
  void stop() override;

  PitTime nextEventTime(PitTime now) override;
  void fire(PitTime now) override;

  bool opened() const { return opened_; }
  // Whether a run still has a change to come (its end is one).
  bool running() const { return !pending_.empty(); }
  // Every change heard so far, in order.
  const std::vector<ToneChange>& changes() const { return changes_; }

 private:
  VirtualClock& clock_;
  PitTime runStart_ = 0;
  std::deque<ToneChange> pending_;
  std::vector<ToneChange> changes_;
  bool opened_ = false;
};

}  // namespace torva

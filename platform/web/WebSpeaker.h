#pragma once
// The speaker of the page: each run's changes go to the page's audio
// graph, where an AudioWorklet renders them with SquareWaveSynth at their
// exact sample positions (worklet/SynthModule.cpp, page/torva-audio.js).
// The audio context starts when sound is chosen (the key press that answers
// the question is the gesture browsers ask for) and is suspended two
// seconds after the last sound, as the device closes on the other
// machines; the next sound resumes it and joins its run where that has got
// to. A page without audio, or one whose audio fails, is simply silent.

#include <cstdint>
#include <functional>
#include <utility>

#include "platform/interface/SpeakerDevice.h"
#include "platform/interface/Time.h"

namespace torva {

class WebSpeaker final : public SpeakerDevice {
 public:
  enum class Output { off, opening, open, suspended, failed };

  // The silence after which the audio is suspended.
  static constexpr PitTime kIdleSuspend = 2 * kPitClockHz;
  // How long the first run waits for the audio graph, so that the title
  // tune's first note is whole; the game goes on after it in any case.
  static constexpr PitTime kFirstOpenWait = pitFromMilliseconds(500);

  // `now` is the machine's clock, `waitUntil` its one wait.
  WebSpeaker(std::function<PitTime()> now, std::function<void(PitTime)> waitUntil)
      : now_(std::move(now)), waitUntil_(std::move(waitUntil)) {}

  std::string_view name() const override { return "speaker"; }
  void openOutput() override;
  void startRun(PitTime start) override;
  void change(std::int64_t step, std::uint16_t frequency) override;
  void stop() override;

  // The page's notice that the audio graph is ready or has failed.
  void audioSettled();
  // When the audio is due to be suspended, or kForever; the machine's waits
  // end there too.
  PitTime suspendDeadline() const;
  // Suspends the audio once its deadline has come.
  void suspendWhenIdle();
  Output output() const { return output_; }

 private:
  std::function<PitTime()> now_;
  std::function<void(PitTime)> waitUntil_;
  Output output_ = Output::off;
  bool firstRunDone_ = false;
  PitTime runStart_ = 0;
  PitTime silentFrom_ = kForever;
};

}  // namespace torva

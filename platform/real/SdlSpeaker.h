#pragma once
// The speaker of a Linux machine: the step clock is a thread of its own that
// sleeps to each step boundary of an ideal timeline, and the tones are
// rendered by SquareWaveSynth into an SDL audio stream that follows the
// same timeline in samples. Without a sound device (or when it fails) the
// steps run the same and the sound is simply not heard; the audio
// libraries never write to the terminal.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "platform/SpeakerDevice.h"

namespace torva {

class SquareWaveSynth;

// A single-producer single-consumer ring of 64-bit words, lock-free.
template <std::size_t N>
class WordRing {
 public:
  bool push(std::uint64_t word) {
    const std::uint64_t tail = tail_.load(std::memory_order_relaxed);
    if (tail - head_.load(std::memory_order_acquire) >= N) return false;
    slots_[tail % N].store(word, std::memory_order_relaxed);
    tail_.store(tail + 1, std::memory_order_release);
    return true;
  }
  bool pop(std::uint64_t& word) {
    const std::uint64_t head = head_.load(std::memory_order_relaxed);
    if (tail_.load(std::memory_order_acquire) == head) return false;
    word = slots_[head % N].load(std::memory_order_relaxed);
    head_.store(head + 1, std::memory_order_release);
    return true;
  }

 private:
  std::array<std::atomic<std::uint64_t>, N> slots_{};
  std::atomic<std::uint64_t> head_{0};
  std::atomic<std::uint64_t> tail_{0};
};

class SdlSpeaker : public SpeakerDevice {
 public:
  SdlSpeaker();
  ~SdlSpeaker() override;
  SdlSpeaker(const SdlSpeaker&) = delete;
  SdlSpeaker& operator=(const SdlSpeaker&) = delete;

  std::string_view name() const override { return "speaker"; }
  // Silences at once, stops the step clock and closes the audio device.
  void shutdown() override;

  // Starts opening the audio device on a thread of its own.
  void openOutput() override;
  // startSteps, stopSteps and shutdown are called from one thread (the
  // program's); sound from the handler.
  void startSteps(StepHandler& handler) override;
  void stopSteps() override;
  // From the handler: the frequency from this step on. Outside the handler
  // it does nothing: stopSteps has already silenced the speaker.
  void sound(std::uint16_t frequency) override;

  // Waits until the background open has finished; whether sound is heard.
  bool waitForOutput();
  // Steps run since the start (every handler call).
  std::uint64_t stepsRun() const { return stepsRun_.load(std::memory_order_relaxed); }

  // The time of step k of a run, in nanoseconds after the run's start.
  static std::int64_t stepNanoseconds(std::int64_t k);

 private:
  enum Command : std::uint32_t { kNone = 0, kStart = 1, kStop = 2, kQuit = 3 };

  std::uint32_t post(Command command);
  void stepLoop();
  // Runs the step timeline; returns when the handler stops or a stop or
  // quit command arrives (left for the loop to act on).
  void runSteps(std::uint32_t& seen);
  void announce(std::int64_t step, std::uint16_t frequency);
  void pushEvent(std::uint64_t kind, std::int64_t step, std::uint16_t frequency);

  void openAudio();
  bool tryAudioDriver(const char* driver);
  static void audioCallback(void* self, std::uint8_t* stream, int length);
  void fillAudio(float* out, std::size_t frames);

  // The step clock. `control_` holds (sequence << 2) | command, written by
  // the program's thread only; the step thread acts on every new value and
  // acknowledges stops and quits in `acknowledged_`. 32 bits, so that the
  // waits on them are plain futex waits.
  std::atomic<std::uint32_t> control_{0};
  std::atomic<std::uint32_t> acknowledged_{0};
  std::atomic<StepHandler*> handler_{nullptr};
  std::atomic<std::int64_t> startNanoseconds_{0};
  std::atomic<std::uint64_t> stepsRun_{0};
  std::uint32_t sequence_ = 0;  // the program's thread only, 30 bits
  std::thread stepThread_;

  // Step thread only: the run's state.
  std::int64_t runStep_ = 0;
  std::uint16_t runFrequency_ = 0;
  bool announced_ = false;

  // Steps to the audio callback: (kind, step, frequency) events.
  WordRing<512> events_;
  std::atomic<bool> audioLive_{false};

  // The audio side; set up by the opening thread before the device runs.
  std::thread opener_;
  std::uint32_t device_ = 0;
  bool subsystemUp_ = false;
  std::unique_ptr<SquareWaveSynth> synth_;
  int rate_ = 48000;
  std::int64_t latency_ = 0;  // samples between a step and its sound
  std::int64_t origin_ = 0;   // audio callback only: the run's sample 0
  bool shutDown_ = false;
};

}  // namespace torva

#pragma once
// The speaker through SDL's audio, where no PulseAudio server can be reached
// (see SpeakerChoice): the changes of each run of the player are rendered
// by SquareWaveSynth, at their exact sample positions, into an SDL audio
// stream, through the one driver chosen up front. SDL is loaded only when
// sound is chosen (unless the window has loaded it already, whose SDL the
// speaker then shares), and its device is open only while there is sound:
// after two seconds of silence it is closed (SDL's audio thread goes with
// it) and opened again for the next sound. A run the device takes late (the
// first, while the device opens; any, when a callback comes late on a
// loaded machine) is heard whole, later, never cut. Without a device, or
// when any step of bringing it up fails, the runs are simply not heard; the
// audio libraries never write to the terminal.
//
// Threads: the program's thread calls every member. Loading SDL, starting
// its audio and opening and closing the device are done on a short-lived
// thread that does only that, so that the game never waits for them (a
// close lasts two of SDL's buffers, which SDL lets drain; an open can hang
// in a sound library short of memory); the program's thread joins it as
// soon as it next looks after it has finished. On the window's SDL, what
// SDL shares (its hints, the start and end of its audio subsystem) is
// changed on the program's thread, which pumps the window's video, and only
// the device's own opening and closing go to that thread. The audio
// callback runs on SDL's thread and shares with the program's thread only
// the ring of changes and a few atomics.

#include <sys/types.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "platform/audio/AudioSpeaker.h"
#include "platform/interface/Time.h"
#include "platform/sdl/SdlLibrary.h"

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

class SdlSpeaker : public AudioSpeaker {
 public:
  // Makes one step of bringing the audio up fail as it would for real, for
  // the tests.
  struct Faults {
    SdlLibrary::Faults library;
    // SDL_OpenAudioDevice fails (which is also how SDL reports an audio
    // thread it cannot create).
    bool openDevice = false;
    // The thread that opens (and closes) the device cannot be created.
    bool deviceThread = false;
    // No memory for the synthesizer.
    bool allocation = false;
  };

  enum class Output {
    off,      // sound not chosen
    opening,  // the device thread opens it
    open,     // the device plays
    closing,  // the device thread closes it after a silence
    closed,   // closed; opens again for the next sound
    failed,   // no sound for the rest of the run
  };

  // The silence after which the device is closed.
  static constexpr PitTime kIdleClose = 2 * kPitClockHz;
  // How long a sound waits for a close still at work, and the end of the
  // program for an open or a close: an open normally takes about 20 ms and
  // a close 45, but a sound library can hang in one (ALSA's PulseAudio
  // plug-in does when memory is short), and the game must go on.
  static constexpr int kDeviceWaitMilliseconds = 500;
  // A run the device takes later than this after its start is not heard at
  // all (the game has gone on long since).
  static constexpr PitTime kTooLate = 3 * kPitClockHz;

  // Plays through SDL's audio driver `driver` (the one SpeakerChoice finds
  // when none is named).
  SdlSpeaker() : SdlSpeaker(Faults{}) {}
  explicit SdlSpeaker(const Faults& faults, std::string driver = {});
  // Plays on an SDL that is already loaded (the window's): its audio is
  // brought up and given back here, the rest of SDL is left to its owner.
  explicit SdlSpeaker(std::shared_ptr<SdlLibrary> shared, std::string driver = {});
  ~SdlSpeaker() override;
  SdlSpeaker(const SdlSpeaker&) = delete;
  SdlSpeaker& operator=(const SdlSpeaker&) = delete;

  std::string_view name() const override { return "speaker"; }
  // Closes the device and gives back what SDL holds.
  void shutdown() override;

  // Loads SDL and brings its audio up, then opens the device on the device
  // thread.
  void openOutput() override;
  void startRun(PitTime start) override;
  void change(std::int64_t step, std::uint16_t frequency) override;
  void stop() override;

  // When the device is due to close, on the monotonic clock in PIT periods
  // (as SystemClock counts); kForever while sound is still to come or the
  // device is not open. The program's waits end there too.
  PitTime closeDeadline() override;
  // Starts closing the device once its deadline has come.
  void closeWhenIdle() override;

  // For tests and benchmarks: the state of the output (a finished device
  // thread joined), and the same after waiting for it as the first run does.
  Output output();
  Output waitForOutput();
  // How much later than its own timeline the device placed the last run,
  // in samples: the time it took to open, or a callback's lateness.
  std::int64_t samplesLateAtLastStart() const;
  // The thread the audio callback last ran on (0 before it has run).
  pid_t audioCallbackThread() const;

 private:
  struct Core;

  // Brings SDL's audio up on this thread and starts opening the device;
  // false when either fails.
  bool beginOpen();
  // False when the thread cannot be created.
  bool startDeviceThread(int (Core::*job)());
  // Joins the device thread if it has finished, or once it does within
  // `waitMs`.
  void reapDeviceThread(int waitMs);
  void push(std::uint64_t kind, std::uint64_t value, std::uint16_t frequency = 0);

  // What the device thread and the audio callback work on; the device
  // thread holds it too, so that one that never returns from a sound
  // library can be left behind at the end.
  std::shared_ptr<Core> core_;
  std::thread deviceThread_;
  // The program's thread only.
  Output output_ = Output::off;
  bool shutDown_ = false;
  PitTime runStart_ = 0;
  PitTime silentFrom_ = kForever;  // the moment from which nothing more sounds
};

}  // namespace torva

#pragma once
// The speaker through a PulseAudio server (PulseAudio itself, or PipeWire's
// pipewire-pulse), on libpulse loaded at run time when sound is chosen.
//
// Each run of the player is rendered by SquareWaveSynth as far ahead as its
// changes are known, into one playback stream with a large buffer that the
// server refills in large requests: while a tune plays, the server and this
// client wake a few times a second, not fifty. A run starts a small margin
// after what the server plays at the moment it reaches it, so that a run
// that comes late (while the stream is made, or from a server held up) is
// heard whole, later, never cut; its later entries follow where they fall,
// and a stop flushes the stream. Two seconds after the last sound the
// stream is corked, so that nothing runs while the game waits. Without a
// server, or when any step fails, the runs are simply not heard; the library
// never writes to the terminal.
//
// Threads: the program's thread calls every member. libpulse's own thread
// (its threaded main loop, deaf to signals) connects, answers the server and
// writes what the server asks for. Both work on the state they share under
// the main loop's lock, which neither holds for longer than a render.

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/audio/AudioSpeaker.h"
#include "platform/audio/PulseLibrary.h"

namespace torva {

class PulseSpeaker : public AudioSpeaker {
 public:
  // Makes one step of bringing the sound up fail as it would for real, for
  // the tests.
  struct Faults {
    PulseLibrary::Faults library;
    // libpulse's thread cannot be started.
    bool loopThread = false;
  };

  enum class Output {
    off,         // sound not chosen
    connecting,  // to the server, and the stream
    ready,       // the stream plays what is written
    failed,      // no sound for the rest of the run
  };

  static constexpr int kSampleRate = 48000;
  // The stream's buffer, and how much the server asks for at a time.
  static constexpr int kBufferMilliseconds = 2000;
  static constexpr int kRequestMilliseconds = 500;
  // How far after what the server plays when a run reaches it the run's
  // step 0 is placed: PulseAudio takes back what its sink has read ahead
  // (it rewinds), as long as it is at least this far off being heard. On a
  // loaded machine a write reaches the sink up to a few milliseconds after
  // 10 ms, and the run's first milliseconds were cut; 15 leaves room.
  static constexpr int kMarginMilliseconds = 15;
  // A server that cannot take back what it has read (PipeWire's) reads up
  // to one cycle of its graph ahead of what it plays, at most 2048 samples
  // as PipeWire is set up by default: a run goes after its read pointer by
  // the margin and that much, so that an entry that joins a run in its last
  // step is still written before the server reads there.
  static constexpr int kReadAheadWithoutRewind = 2048;
  // A run that reaches the server later than this after its start is not
  // heard at all (the game has gone on long since).
  static constexpr PitTime kTooLate = 3 * kPitClockHz;
  // The silence after which the stream is corked.
  static constexpr PitTime kIdleCork = 2 * kPitClockHz;

  PulseSpeaker() : PulseSpeaker(Faults{}) {}
  explicit PulseSpeaker(const Faults& faults);
  ~PulseSpeaker() override;
  PulseSpeaker(const PulseSpeaker&) = delete;
  PulseSpeaker& operator=(const PulseSpeaker&) = delete;

  std::string_view name() const override { return "speaker"; }
  // Disconnects at once (nothing waits for what is still buffered) and ends
  // libpulse's thread.
  void shutdown() override;

  // Loads libpulse and starts connecting, without waiting for the server.
  void openOutput() override;
  void startRun(PitTime start) override;
  void change(std::int64_t step, std::uint16_t frequency) override;
  void stop() override;

  // For tests and benchmarks: the state of the output, and the same once it
  // is no longer connecting (or `milliseconds` have passed).
  Output output() const;
  Output waitForOutput(int milliseconds);
  // Whether the stream is corked (nothing written plays, nothing runs).
  bool corked() const;
  // How much later than its own timeline the last run was placed, in
  // samples (0 when it reached the server within the margin).
  std::int64_t samplesLateAtLastStart() const;
  // Writes made to the stream so far.
  std::int64_t writes() const;

 private:
  struct Core;

  std::unique_ptr<Core> core_;
  bool shutDown_ = false;
};

}  // namespace torva

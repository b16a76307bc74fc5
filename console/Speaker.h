#pragma once
// The speaker service: tones and note strings queued and played in the
// background while the game goes on.

#include <array>
#include <cstdint>
#include <string_view>

#include "platform/interface/Clock.h"
#include "platform/interface/SpeakerDevice.h"

namespace torva {

class Keyboard;
class FatalErrorReport;

// One queued sound.
struct SoundEntry {
  bool counted = false;         // a tone or a pause; false for a note's gap
  std::uint16_t steps = 0;      // 1..65535
  std::uint16_t frequency = 0;  // Hz; 0 is silence

  friend bool operator==(const SoundEntry&, const SoundEntry&) = default;
};

// The queue between the game and the player, kept as a timeline. While the
// player runs, the step at which an entry starts is fixed when it is queued
// (the step at which the entries ahead of it end) or, for entries queued
// while it was stopped, when it starts; steps are counted from the moment
// the run started. Which entry sounds, `tonesWaiting`, `stepsLeft` and
// whether the player still runs are then arithmetic on the clock, so nothing
// has to run once per step. Step k of a run begins k step periods after its
// start, and a step whose moment has come has happened.
class SoundQueue {
 public:
  static constexpr std::size_t kCapacity = 38;

  // An entry with the step of its run at which it starts (0 while the
  // player is stopped).
  struct Scheduled {
    SoundEntry entry;
    std::int64_t firstStep = 0;
    std::int64_t endStep() const { return firstStep + entry.steps; }
  };

  // Brings the queue to `now` (which never goes back): entries whose first
  // step has come leave the queue and sound, and the player stops in the
  // step in which the last of them ends.
  void settle(PitTime now);
  // Appends an entry; false when kCapacity entries have not started yet.
  // While the player runs, the entry starts where the last one ends.
  bool append(const SoundEntry& entry);
  // Starts the player at `now`: the entries waiting get their steps, the
  // first one step 1. False when it runs already or nothing waits.
  bool start(PitTime now);
  // Empties the queue and stops the player.
  void clear();

  // Entries queued that have not started.
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  // Counted entries queued that have not started.
  std::uint32_t tonesWaiting() const { return tonesWaiting_; }
  // Steps still to go of the entry sounding at `now` (the queue settled
  // there); 0 when none sounds.
  std::uint32_t stepsLeft(PitTime now) const;
  bool playerRunning() const { return running_; }
  // The step at which the last entry of the run ends (the player stops
  // there unless more is queued before it).
  std::int64_t runEndStep() const { return endStep_; }
  // The entry queued last.
  const Scheduled& last() const;
  // The i-th entry that has not started.
  const Scheduled& waiting(std::size_t i) const { return slots_[(first_ + i) % kCapacity]; }

  // The earliest moment at which a further entry fits in the queue (now
  // when it fits already; kForever while the player is stopped).
  PitTime roomAt(PitTime now) const;
  // The earliest moment at which tonesWaiting and stepsLeft are both at
  // most 1 (kForever if never, with the player stopped).
  PitTime waitingRuleMetAt(PitTime now) const;

 private:
  PitTime timeOfStep(std::int64_t step) const { return runStart_ + step * kStepPeriod; }
  std::int64_t stepAt(PitTime now) const { return (now - runStart_) / kStepPeriod; }

  std::array<Scheduled, kCapacity> slots_{};
  std::size_t first_ = 0;
  std::size_t count_ = 0;
  std::uint32_t tonesWaiting_ = 0;
  Scheduled sounding_{};
  bool isSounding_ = false;
  bool running_ = false;
  PitTime runStart_ = 0;
  std::int64_t endStep_ = 0;
};

enum class Articulation { legato, normal, staccato };
enum class MusicMode { foreground, background };

// The settings of the note language; they last for the whole run.
struct MusicState {
  int tempo = 120;     // quarter notes per minute, 32..255
  int noteLength = 4;  // 1 a whole note, 4 a quarter, ..., 64
  int octave = 4;      // 0..6
  Articulation articulation = Articulation::normal;
  MusicMode musicMode = MusicMode::foreground;
  bool tonePending = false;  // a note's tone is queued and its gap not yet
};

class Speaker {
 public:
  // The tones sound on `device`; the waits of the foreground mode watch the
  // break key on `keyboard`.
  Speaker(SpeakerDevice& device, ClockDevice& clock, Keyboard& keyboard, FatalErrorReport& report);
  Speaker(const Speaker&) = delete;
  Speaker& operator=(const Speaker&) = delete;

  // Gets the audio output ready once sound has been chosen.
  void prepareOutput();
  void playTone(std::int16_t frequency, float duration);
  void playNotes(std::string_view notes);
  // Ends all sound at once and empties the queue.
  void stopSound();

  // The queue's state now.
  std::uint32_t tonesWaiting();
  std::uint32_t stepsLeft();
  bool playerRunning();
  std::size_t entriesQueued();
  const MusicState& music() const { return music_; }

 private:
  class NoteReader;

  // The queue brought to the clock's time; returns that time.
  PitTime settle();
  // Queues an entry of length `length` (made 1.5 times as long); false when
  // the queue is full. A counted entry with a bad frequency is error 5.
  bool queueEntry(bool counted, std::uint32_t length, int frequency);
  void startPlayer();
  // Waits until `deadline`, acting on a termination request or a pending
  // break at every wake-up.
  void waitUntil(PitTime deadline);
  // The waiting rule of the foreground mode.
  void waitByTheRule();
  // Until a further entry fits in the queue.
  void waitForRoom();
  [[noreturn]] void illegalFunctionCall() const;

  SpeakerDevice& device_;
  ClockDevice& clock_;
  Keyboard& keyboard_;
  FatalErrorReport& report_;
  SoundQueue queue_;
  MusicState music_;
};

}  // namespace torva

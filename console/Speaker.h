#pragma once
// The speaker service: tones and note strings queued and played in the
// background on the step clock.

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/Platform.h"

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

// The queue between the game and the player, and the two counters the waits
// read.
//
// The game thread is the only one that appends; the player (the step
// handler, on the step clock's thread) is the only one that takes. The ring
// is single-producer single-consumer with monotonic 64-bit counters:
// `tail` is written only by the game, `head` only by the player, and each
// entry is packed into one atomic word, so an entry is published by the
// release store of `tail` and taken by the release store of `head`. No lock
// and no allocation are on the player's path.
//
// Appending a counted entry raises `tonesWaiting` before the entry is
// published. The player can only take an entry after it has seen the new
// `tail` (acquire), and so after the increment: it never lowers the count
// for an entry it was not yet counted for, and it never sees the entry
// without its count. That is what makes appending and counting one step
// for the player. The game may briefly count an entry that is not yet in
// the ring, but the game is the only reader that could see that moment,
// and it is in the middle of the append.
//
// The game touches `head`, `stepsLeft` and the counts directly only in
// `clear`, with the step clock stopped (SpeakerDevice::stopSteps returns
// only once the handler cannot run again).
class SoundQueue {
 public:
  static constexpr std::size_t kCapacity = 38;

  // Game side. False when the queue already holds kCapacity entries.
  bool append(const SoundEntry& entry);
  // Player side. The oldest entry, or nothing when the queue is empty (the
  // player lowers tonesWaiting itself).
  std::optional<SoundEntry> take();
  bool empty() const;
  std::size_t size() const;
  // With the player held off: empties the queue and zeroes the counters.
  void clear();

  // Counted entries queued that have not started yet.
  std::atomic<std::uint32_t> tonesWaiting{0};
  // Steps still to go of the entry now sounding; 0 when nothing sounds.
  std::atomic<std::uint32_t> stepsLeft{0};
  // Whether the player is active (claimed by whoever starts it).
  std::atomic<bool> playerRunning{false};

 private:
  static std::uint64_t pack(const SoundEntry& entry);
  static SoundEntry unpack(std::uint64_t word);

  std::array<std::atomic<std::uint64_t>, kCapacity> slots_{};
  std::atomic<std::uint64_t> head_{0};  // next entry the player takes
  std::atomic<std::uint64_t> tail_{0};  // next free slot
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

class Speaker : private StepHandler {
 public:
  Speaker(Platform& platform, Keyboard& keyboard, FatalErrorReport& report);
  ~Speaker() override;
  Speaker(const Speaker&) = delete;
  Speaker& operator=(const Speaker&) = delete;

  // Opens the audio output in the background once sound has been chosen.
  void prepareOutput();
  void playTone(std::int16_t frequency, float duration);
  void playNotes(std::string_view notes);
  // Ends all sound at once and empties the queue.
  void stopSound();

  const SoundQueue& queue() const { return queue_; }
  const MusicState& music() const { return music_; }

 private:
  class NoteReader;

  // The player: once per step on the step clock.
  bool step() override;

  // Queues an entry of length `length` (made 1.5 times as long); false when
  // the queue is full. A counted entry with a bad frequency is error 5.
  bool queueEntry(bool counted, std::uint32_t length, int frequency);
  void startPlayer();
  bool mustWait() const;
  // One pass of a waiting loop: sleeps to the next step boundary, then acts
  // on a termination request or a pending break.
  void waitPass();
  // The waiting rule of the foreground mode.
  void waitForRoom();
  [[noreturn]] void illegalFunctionCall() const;

  Platform& platform_;
  Keyboard& keyboard_;
  FatalErrorReport& report_;
  SoundQueue queue_;
  MusicState music_;
};

}  // namespace torva

#include "console/Speaker.h"

#include <algorithm>
#include <cmath>

#include "console/FatalErrorReport.h"
#include "console/Keyboard.h"

namespace torva {
namespace {

constexpr int kIllegalFunctionCall = 5;
constexpr std::uint32_t kMaxSteps = 65535;

// The note frequencies of octave 6, C to B.
constexpr int kOctave6[12] = {4186, 4435, 4699, 4978, 5274, 5588, 5920, 6272, 6645, 7040, 7459, 7902};

// A note of octave 0..6: the octave 6 value shifted right, rounded by the
// last bit shifted out.
int noteFrequency(int octave, int semitone) {
  const int value = kOctave6[semitone];
  const int shift = 6 - octave;
  if (shift == 0) return value;
  return (value >> shift) + ((value >> (shift - 1)) & 1);
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

// --- the queue -------------------------------------------------------------

std::uint64_t SoundQueue::pack(const SoundEntry& entry) {
  return (entry.counted ? 1ULL << 32 : 0) | (std::uint64_t{entry.steps} << 16) | entry.frequency;
}

SoundEntry SoundQueue::unpack(std::uint64_t word) {
  return {(word >> 32) != 0, static_cast<std::uint16_t>(word >> 16), static_cast<std::uint16_t>(word)};
}

bool SoundQueue::append(const SoundEntry& entry) {
  const std::uint64_t tail = tail_.load(std::memory_order_relaxed);
  if (tail - head_.load(std::memory_order_acquire) >= kCapacity) return false;
  if (entry.counted) tonesWaiting.fetch_add(1);
  slots_[tail % kCapacity].store(pack(entry), std::memory_order_relaxed);
  tail_.store(tail + 1);  // publishes the entry (and the count before it)
  return true;
}

std::optional<SoundEntry> SoundQueue::take() {
  const std::uint64_t head = head_.load(std::memory_order_relaxed);
  if (tail_.load() == head) return std::nullopt;
  const SoundEntry entry = unpack(slots_[head % kCapacity].load(std::memory_order_relaxed));
  head_.store(head + 1, std::memory_order_release);  // gives the slot back
  return entry;
}

bool SoundQueue::empty() const { return tail_.load() == head_.load(); }

std::size_t SoundQueue::size() const {
  return static_cast<std::size_t>(tail_.load() - head_.load());
}

void SoundQueue::clear() {
  head_.store(tail_.load());
  tonesWaiting.store(0);
  stepsLeft.store(0);
  playerRunning.store(false);
}

// --- the player ------------------------------------------------------------

Speaker::Speaker(Platform& platform, Keyboard& keyboard, FatalErrorReport& report)
    : platform_(platform), keyboard_(keyboard), report_(report) {}

Speaker::~Speaker() {
  // The step clock must not run this handler once it is gone.
  if (queue_.playerRunning.load()) platform_.speaker.stopSteps();
}

void Speaker::prepareOutput() { platform_.speaker.openOutput(); }

bool Speaker::step() {
  std::uint32_t left = queue_.stepsLeft.load();
  if (left > 0) {
    queue_.stepsLeft.store(--left);
    if (left > 0) return true;
  }
  for (;;) {
    if (const auto entry = queue_.take()) {
      // stepsLeft first: a wait that reads tonesWaiting and then stepsLeft
      // must not see the lowered count together with the old 0.
      queue_.stepsLeft.store(entry->steps);
      if (entry->counted) queue_.tonesWaiting.fetch_sub(1);
      platform_.speaker.sound(entry->frequency);
      return true;
    }
    // The queue ran empty: the player stops. An entry that the game appends
    // now is either seen by the check below, and played on without a
    // break, or the game finds the player stopped and starts it again
    // itself; the exchange decides which of the two does it. The queue is
    // already empty and stepsLeft 0 here; tonesWaiting is left alone, since
    // the game may have counted an entry it is about to publish.
    queue_.playerRunning.store(false);
    if (!queue_.empty() && !queue_.playerRunning.exchange(true)) continue;
    platform_.speaker.sound(0);
    return false;
  }
}

void Speaker::startPlayer() {
  if (!queue_.playerRunning.exchange(true)) platform_.speaker.startSteps(*this);
}

void Speaker::stopSound() {
  // Stopping the step clock first holds the player off, so the queue and
  // its counters can be reset here without a race.
  platform_.speaker.stopSteps();
  const bool wasRunning = queue_.playerRunning.load();
  queue_.clear();
  if (wasRunning) platform_.speaker.sound(0);
}

bool Speaker::queueEntry(bool counted, std::uint32_t length, int frequency) {
  if (queue_.size() >= SoundQueue::kCapacity) return false;
  const std::uint32_t steps = std::min(length + length / 2, kMaxSteps);
  if (counted && frequency != 0 && (frequency < 37 || frequency > 32767)) illegalFunctionCall();
  SoundEntry entry;
  entry.counted = counted;
  entry.steps = static_cast<std::uint16_t>(steps);
  entry.frequency = counted ? static_cast<std::uint16_t>(frequency) : 0;
  return queue_.append(entry);
}

bool Speaker::mustWait() const {
  // In this order: the player sets stepsLeft before it lowers tonesWaiting.
  const std::uint32_t waiting = queue_.tonesWaiting.load();
  const std::uint32_t left = queue_.stepsLeft.load();
  return (waiting | left) >= 2;
}

void Speaker::waitPass() {
  const PitTime now = platform_.clock.now();
  platform_.clock.waitUntil((now / kStepPeriod + 1) * kStepPeriod);
  report_.checkTermination();
  keyboard_.checkBreak();
}

void Speaker::waitForRoom() {
  while (mustWait()) waitPass();
}

void Speaker::illegalFunctionCall() const { report_.reportFatalError(kIllegalFunctionCall); }

void Speaker::playTone(std::int16_t frequency, float duration) {
  if (!(duration >= 0)) illegalFunctionCall();  // negative, or not a number
  if (duration == 0) {
    stopSound();
    return;
  }
  // The current rounding mode rounds halves to even.
  if (std::nearbyint(static_cast<double>(duration)) > 65535.0) illegalFunctionCall();
  // 22 x d is exact in double precision, so it is rounded only once.
  const double scaled = 22.0 * static_cast<double>(duration);
  const auto c = static_cast<std::uint32_t>(std::min(std::nearbyint(scaled), 65535.0));
  if (c == 0) return;
  if (music_.musicMode == MusicMode::foreground) waitForRoom();
  while (!queueEntry(true, c, frequency)) {
    startPlayer();
    waitPass();
  }
  startPlayer();
}

// --- the note language -----------------------------------------------------

// Reads one note string command by command. Blanks and tabs are skipped
// everywhere, letters are read in upper case.
class Speaker::NoteReader {
 public:
  NoteReader(Speaker& speaker, std::string_view text) : speaker_(speaker), text_(text) {}

  // Plays the whole string; returns whether a counted entry was queued.
  bool run() {
    for (;;) {
      const std::size_t start = at_;
      const char command = next();
      if (command == 0) return queuedCounted_;
      if (!runCommand(command)) {
        // The queue is full: let the player make room, then read the same
        // command again.
        speaker_.startPlayer();
        speaker_.waitPass();
        at_ = start;
      }
    }
  }

 private:
  [[noreturn]] void fail() const { speaker_.illegalFunctionCall(); }

  void skipBlanks() {
    while (at_ < text_.size() && isBlank(text_[at_])) ++at_;
  }
  char peek() {
    skipBlanks();
    return at_ < text_.size() ? upper(text_[at_]) : 0;
  }
  char next() {
    const char c = peek();
    if (c != 0) ++at_;
    return c;
  }

  // One to four digits, five only at the very end of the string; a ";"
  // right after it belongs to it. Nothing when no digit follows.
  std::optional<int> number() {
    if (!isDigit(peek())) return std::nullopt;
    int value = 0;
    int digits = 0;
    while (isDigit(peek())) {
      if (digits == 5) fail();
      value = value * 10 + (text_[at_++] - '0');
      ++digits;
    }
    if (digits == 5 && peek() != 0) fail();
    if (peek() == ';') ++at_;
    return value;
  }
  int requiredNumber(int low, int high) {
    const auto value = number();
    if (!value || *value < low || *value > high) fail();
    return *value;
  }
  int optionalLength() {
    const auto value = number();
    if (!value) return 0;
    if (*value > 64) fail();
    return *value;
  }
  int dots() {
    int count = 0;
    while (peek() == '.') {
      ++at_;
      ++count;
    }
    return count;
  }

  // D: the steps of a note or pause of length n (0: the current length),
  // lengthened by its dots.
  std::uint32_t noteSteps(int length, int dotCount) const {
    const MusicState& music = speaker_.music_;
    const int n = length == 0 ? music.noteLength : length;
    std::uint32_t d = static_cast<std::uint32_t>(96000 / (music.tempo * n));
    std::uint32_t part = d;
    for (int i = 0; i < dotCount; ++i) {
      part /= 2;
      d += part;
      if (d > kMaxSteps) fail();
    }
    return d;
  }

  bool queue(bool counted, std::uint32_t length, int frequency) {
    if (!speaker_.queueEntry(counted, length, frequency)) return false;
    if (counted) queuedCounted_ = true;
    return true;
  }

  bool pause(std::uint32_t d) { return queue(true, d, 0); }

  bool note(int frequency, std::uint32_t d) {
    MusicState& music = speaker_.music_;
    std::uint32_t sounding = d;
    std::uint32_t gap = 0;
    switch (music.articulation) {
      case Articulation::normal:
        sounding = 7 * d / 8;
        gap = d / 8;
        break;
      case Articulation::staccato:
        sounding = 3 * d / 4;
        gap = d / 4;
        break;
      case Articulation::legato:
        break;
    }
    sounding = std::max<std::uint32_t>(sounding, 1);
    if (!music.tonePending) {
      if (!queue(true, sounding, frequency)) return false;
      music.tonePending = true;
    }
    if (gap > 0 && !queue(false, gap, 0)) return false;
    music.tonePending = false;
    return true;
  }

  // Carries out one command; false when it found the queue full.
  bool runCommand(char command) {
    MusicState& music = speaker_.music_;
    switch (command) {
      case 'A': case 'B': case 'C': case 'D': case 'E': case 'F': case 'G': {
        static constexpr int kSemitone[7] = {9, 11, 0, 2, 4, 5, 7};  // A..G
        int semitone = kSemitone[command - 'A'];
        const char accidental = peek();
        if (accidental == '#' || accidental == '+') {
          ++at_;
          if (command == 'B' || command == 'E') fail();
          ++semitone;
        } else if (accidental == '-') {
          ++at_;
          if (command == 'C' || command == 'F') fail();
          --semitone;
        }
        const int length = optionalLength();
        const std::uint32_t d = noteSteps(length, dots());
        return note(noteFrequency(music.octave, semitone), d);
      }
      case 'N': {
        const int n = requiredNumber(0, 84);
        const int length = optionalLength();
        const std::uint32_t d = noteSteps(length, dots());
        if (n == 0) return pause(d);
        return note(noteFrequency((n - 1) / 12, (n - 1) % 12), d);
      }
      case 'P': {
        const int length = requiredNumber(0, 64);
        const int dotCount = dots();
        if (length == 0) return true;
        return pause(noteSteps(length, dotCount));
      }
      case 'L':
        music.noteLength = requiredNumber(1, 64);
        return true;
      case 'O':
        music.octave = requiredNumber(0, 6);
        return true;
      case '<':
        if (music.octave > 0) --music.octave;
        return true;
      case '>':
        if (music.octave < 6) ++music.octave;
        return true;
      case 'T':
        music.tempo = requiredNumber(32, 255);
        return true;
      case 'M':
        switch (next()) {
          case 'L': music.articulation = Articulation::legato; return true;
          case 'N': music.articulation = Articulation::normal; return true;
          case 'S': music.articulation = Articulation::staccato; return true;
          case 'F': music.musicMode = MusicMode::foreground; return true;
          case 'B': music.musicMode = MusicMode::background; return true;
          default: fail();
        }
      default:
        // Includes "X": strings given by reference are not supported.
        fail();
    }
  }

  Speaker& speaker_;
  std::string_view text_;
  std::size_t at_ = 0;
  bool queuedCounted_ = false;
};

void Speaker::playNotes(std::string_view notes) {
  NoteReader reader(*this, notes);
  if (reader.run()) startPlayer();
  if (music_.musicMode == MusicMode::foreground) waitForRoom();
}

}  // namespace torva

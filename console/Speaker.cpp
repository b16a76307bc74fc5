#include "console/Speaker.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "console/FatalErrorReport.h"
#include "console/Keyboard.h"

namespace torva {
namespace {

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

// --- the queue --------------------------------------------------------------

void SoundQueue::settle(PitTime now) {
  if (!running_) return;
  const std::int64_t step = stepAt(now);
  while (count_ > 0 && slots_[first_].firstStep <= step) {
    sounding_ = slots_[first_];
    isSounding_ = true;
    if (sounding_.entry.counted) --tonesWaiting_;
    first_ = (first_ + 1) % kCapacity;
    --count_;
  }
  if (step >= endStep_) {
    // The queue ran empty in that step: the player stopped there.
    running_ = false;
    isSounding_ = false;
  }
}

bool SoundQueue::append(const SoundEntry& entry) {
  if (count_ == kCapacity) return false;
  Scheduled& slot = slots_[(first_ + count_) % kCapacity];
  slot = {entry, 0};
  if (running_) {
    slot.firstStep = endStep_;
    endStep_ = slot.endStep();
  }
  ++count_;
  if (entry.counted) ++tonesWaiting_;
  return true;
}

bool SoundQueue::start(PitTime now) {
  if (running_ || count_ == 0) return false;
  running_ = true;
  runStart_ = now;
  std::int64_t step = 1;
  for (std::size_t i = 0; i < count_; ++i) {
    Scheduled& slot = slots_[(first_ + i) % kCapacity];
    slot.firstStep = step;
    step = slot.endStep();
  }
  endStep_ = step;
  return true;
}

void SoundQueue::clear() {
  first_ = 0;
  count_ = 0;
  tonesWaiting_ = 0;
  isSounding_ = false;
  running_ = false;
}

const SoundQueue::Scheduled& SoundQueue::last() const {
  return slots_[(first_ + count_ + kCapacity - 1) % kCapacity];
}

std::uint32_t SoundQueue::stepsLeft(PitTime now) const {
  if (!isSounding_) return 0;
  return static_cast<std::uint32_t>(sounding_.endStep() - stepAt(now));
}

PitTime SoundQueue::roomAt(PitTime now) const {
  if (count_ < kCapacity) return now;
  // The first entry waiting leaves the queue when it starts.
  return running_ ? timeOfStep(slots_[first_].firstStep) : kForever;
}

PitTime SoundQueue::waitingRuleMetAt(PitTime now) const {
  if ((tonesWaiting_ | stepsLeft(now)) < 2) return now;
  if (!running_) return kForever;
  // The rule is met in the last step of the first entry (the one sounding,
  // then those waiting) after which at most one counted entry still waits.
  std::uint32_t after = tonesWaiting_;
  if (isSounding_ && after <= 1) return timeOfStep(sounding_.endStep() - 1);
  for (std::size_t i = 0; i < count_; ++i) {
    const Scheduled& entry = waiting(i);
    if (entry.entry.counted) --after;
    if (after <= 1) return timeOfStep(entry.endStep() - 1);
  }
  return kForever;
}

// --- the service -------------------------------------------------------------

Speaker::Speaker(SpeakerDevice& device, ClockDevice& clock, Keyboard& keyboard, FatalErrorReport& report)
    : device_(device), clock_(clock), keyboard_(keyboard), report_(report) {}

void Speaker::prepareOutput() { device_.openOutput(); }

PitTime Speaker::settle() {
  const PitTime now = clock_.now();
  queue_.settle(now);
  return now;
}

std::uint32_t Speaker::tonesWaiting() {
  settle();
  return queue_.tonesWaiting();
}

std::uint32_t Speaker::stepsLeft() { return queue_.stepsLeft(settle()); }

bool Speaker::playerRunning() {
  settle();
  return queue_.playerRunning();
}

std::size_t Speaker::entriesQueued() {
  settle();
  return queue_.size();
}

void Speaker::startPlayer() {
  // The device reckons the run from the same moment as the queue.
  const PitTime now = settle();
  if (!queue_.start(now)) return;
  SpeakerDevice& device = device_;
  device.startRun(now);
  for (std::size_t i = 0; i < queue_.size(); ++i) {
    const SoundQueue::Scheduled& scheduled = queue_.waiting(i);
    device.change(scheduled.firstStep, scheduled.entry.frequency);
  }
  device.change(queue_.runEndStep(), 0);
}

void Speaker::stopSound() {
  settle();
  const bool wasRunning = queue_.playerRunning();
  queue_.clear();
  if (wasRunning) device_.stop();
}

bool Speaker::queueEntry(bool counted, std::uint32_t length, int frequency) {
  settle();
  if (queue_.size() >= SoundQueue::kCapacity) return false;
  const std::uint32_t steps = std::min(length + length / 2, kMaxSteps);
  // The frequency comes from an int16 or a note: only the low end can be bad.
  if (counted && frequency != 0 && frequency < 37) illegalFunctionCall();
  SoundEntry entry;
  entry.counted = counted;
  entry.steps = static_cast<std::uint16_t>(steps);
  entry.frequency = counted ? static_cast<std::uint16_t>(frequency) : 0;
  queue_.append(entry);
  if (queue_.playerRunning()) {
    // The run goes on into this entry: it replaces the silence that would
    // have ended the run where it starts.
    const SoundQueue::Scheduled& scheduled = queue_.last();
    device_.change(scheduled.firstStep, entry.frequency);
    device_.change(scheduled.endStep(), 0);
  }
  return true;
}

void Speaker::waitUntil(PitTime deadline) {
  while (clock_.now() < deadline) {
    clock_.waitUntil(deadline);
    report_.checkTermination();
    keyboard_.checkBreak();
  }
}

void Speaker::waitByTheRule() { waitUntil(queue_.waitingRuleMetAt(settle())); }

void Speaker::waitForRoom() { waitUntil(queue_.roomAt(settle())); }

void Speaker::illegalFunctionCall() const { report_.reportFatalError(ErrorNumber::illegalFunctionCall); }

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
  if (music_.musicMode == MusicMode::foreground) waitByTheRule();
  while (!queueEntry(true, c, frequency)) {
    startPlayer();
    waitForRoom();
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
        speaker_.waitForRoom();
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
  if (music_.musicMode == MusicMode::foreground) waitByTheRule();
}

}  // namespace torva

// The speaker service on virtual time: which entries sound, at which step
// each begins and how long it lasts, when the calls return, and the errors.

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include "console/Speaker.h"
#include "support/TestMachine.h"

namespace torva {
namespace {

// One stretch of sound as the speaker recorded it: from step `start` on,
// `frequency` for `steps` steps.
struct Played {
  long start;
  long steps;
  int frequency;
  friend bool operator==(const Played&, const Played&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Played& p) {
    return out << "{step " << p.start << ", " << p.steps << " steps, " << p.frequency << " Hz}";
  }
};

// An expected entry: frequency and length in steps.
struct Entry {
  int frequency;
  long steps;
};

// Entries that follow one another from step 1, as the player plays a queue
// it was started on at time 0.
std::vector<Played> fromStepOne(const std::vector<Entry>& entries) {
  std::vector<Played> out;
  long at = 1;
  for (const auto& e : entries) {
    out.push_back({at, e.steps, e.frequency});
    at += e.steps;
  }
  return out;
}

long stepOf(PitTime t) { return static_cast<long>(t / kStepPeriod); }

class SpeakerTest : public ::testing::Test {
 protected:
  Speaker& speaker() { return m.console.speaker; }
  VirtualSpeaker& device() { return m.machine.speaker; }
  long stepNow() { return stepOf(m.machine.clock.now()); }

  // Lets the player run until it stops by itself.
  void playOut() {
    for (int guard = 0; device().running() && guard < 1'000'000; ++guard) {
      m.machine.clock.advanceTo(m.machine.clock.now() + kStepPeriod);
    }
    ASSERT_FALSE(device().running());
  }
  void advanceSteps(long steps) { m.machine.clock.advanceTo(m.machine.clock.now() + steps * kStepPeriod); }

  // The recorded changes as stretches; the last change (the end of all
  // sound) closes the last stretch and is not one itself.
  std::vector<Played> played() const {
    const auto& changes = m.machine.speaker.changes();
    std::vector<Played> out;
    for (std::size_t i = 0; i + 1 < changes.size(); ++i) {
      out.push_back({stepOf(changes[i].at), stepOf(changes[i + 1].at - changes[i].at), changes[i].frequency});
    }
    return out;
  }
  // The step at which the sound ended, and that it ended in silence.
  long endedAt() const {
    const auto& changes = m.machine.speaker.changes();
    EXPECT_FALSE(changes.empty());
    if (changes.empty()) return -1;
    EXPECT_EQ(changes.back().frequency, 0);
    return stepOf(changes.back().at);
  }

  TestMachine m;
};

// Runs `call` and returns how the program ended through it (orderly when
// it returned).
ProgramEnd endOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const ProgramEnd& end) {
    return end;
  }
  return ProgramEnd{};
}

void expectIllegalFunctionCall(const ProgramEnd& end) {
  EXPECT_EQ(end.cause, ProgramEnd::Cause::numberedError);
  EXPECT_EQ(end.errorNumber, 5);
}

// --- playTone --------------------------------------------------------------

struct ToneCase {
  int frequency;
  float duration;
  long steps;
};

class ToneLengths : public SpeakerTest, public ::testing::WithParamInterface<ToneCase> {};

TEST_P(ToneLengths, ReturnsAtOnceAndSoundsForItsSteps) {
  const ToneCase c = GetParam();
  speaker().playTone(static_cast<std::int16_t>(c.frequency), c.duration);
  EXPECT_EQ(m.machine.clock.now(), 0) << "playTone returns before its tone sounds";
  EXPECT_TRUE(device().running());
  playOut();
  EXPECT_EQ(played(), fromStepOne({{c.frequency, c.steps}}));
  EXPECT_EQ(endedAt(), 1 + c.steps);
  EXPECT_EQ(speaker().tonesWaiting(), 0u);
  EXPECT_EQ(speaker().stepsLeft(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Speaker, ToneLengths,
                         ::testing::Values(ToneCase{250, 7.0f, 231},        // the game's beep
                                           ToneCase{37, 1.0f, 33},          // lowest pitch
                                           ToneCase{32767, 1.0f, 33},       // highest pitch
                                           ToneCase{0, 1.0f, 33},           // silence that counts
                                           ToneCase{250, 0.75f, 24},        // 16.5 rounds to 16
                                           ToneCase{250, 0.25f, 9},         // 5.5 rounds to 6
                                           ToneCase{250, 65535.4f, 65535},  // longest accepted
                                           ToneCase{250, 65534.5f, 65535},
                                           // 22 x d is rounded once, from its exact value: the
                                           // single nearest 1/44 gives 0.500000015, one step
                                           // (a product rounded to single first would be 0.5,
                                           // and nothing), and 3.5/22 gives 3.49999994, c = 3.
                                           ToneCase{250, 0x1.745d18p-6f, 1},
                                           ToneCase{250, 0x1.45d174p-3f, 4}));

struct BadTone {
  int frequency;
  float duration;
};

class ToneErrors : public SpeakerTest, public ::testing::WithParamInterface<BadTone> {};

TEST_P(ToneErrors, AreIllegalFunctionCallsAndQueueNothing) {
  const BadTone c = GetParam();
  expectIllegalFunctionCall(endOf([&] { speaker().playTone(static_cast<std::int16_t>(c.frequency), c.duration); }));
  EXPECT_EQ(speaker().entriesQueued(), 0u);
  EXPECT_FALSE(device().running());
  EXPECT_TRUE(device().changes().empty());
}

INSTANTIATE_TEST_SUITE_P(Speaker, ToneErrors,
                         ::testing::Values(BadTone{36, 1.0f}, BadTone{1, 1.0f}, BadTone{-1, 1.0f},
                                           BadTone{-32768, 1.0f}, BadTone{250, -1.0f},
                                           BadTone{250, -0.01f}, BadTone{250, 65535.5f},
                                           BadTone{250, 1e9f}, BadTone{5, -1.0f},
                                           BadTone{250, std::numeric_limits<float>::quiet_NaN()}));

class ZeroDuration : public SpeakerTest, public ::testing::WithParamInterface<int> {};

TEST_P(ZeroDuration, StopsAllSoundWhateverTheFrequency) {
  speaker().playNotes("MBABC");
  advanceSteps(100);
  ASSERT_TRUE(device().running());
  const auto before = device().changes().size();
  speaker().playTone(static_cast<std::int16_t>(GetParam()), 0.0f);
  EXPECT_FALSE(device().running());
  EXPECT_EQ(speaker().entriesQueued(), 0u);
  EXPECT_EQ(speaker().tonesWaiting(), 0u);
  EXPECT_EQ(speaker().stepsLeft(), 0u);
  EXPECT_FALSE(speaker().playerRunning());
  ASSERT_EQ(device().changes().size(), before + 1);
  EXPECT_EQ(device().changes().back().frequency, 0);
  EXPECT_EQ(stepOf(device().changes().back().at), 100);
  advanceSteps(2000);
  EXPECT_EQ(device().changes().size(), before + 1) << "nothing sounds after the stop";
}

INSTANTIATE_TEST_SUITE_P(Speaker, ZeroDuration, ::testing::Values(5, -1, 0, 250));

TEST_F(SpeakerTest, ZeroDurationWithNothingPlayingChangesNothing) {
  speaker().playTone(250, 0.0f);
  EXPECT_TRUE(device().changes().empty());
  EXPECT_FALSE(device().running());
}

TEST_F(SpeakerTest, DurationThatGivesNoStepsQueuesNothingAndStopsNothing) {
  speaker().playTone(250, 0.02f);
  EXPECT_FALSE(device().running()) << "nothing queued, nothing started";
  speaker().playTone(250, 7.0f);
  advanceSteps(10);
  speaker().playTone(300, 0.02f);  // and any frequency: it is not examined
  speaker().playTone(1, 0.02f);
  EXPECT_EQ(stepNow(), 10) << "no wait either";
  playOut();
  EXPECT_EQ(played(), fromStepOne({{250, 231}}));
}

TEST_F(SpeakerTest, ToneCalledBeforeTheFirstHasStartedDoesNotWait) {
  speaker().playTone(250, 7.0f);
  speaker().playTone(440, 1.0f);  // one tone waiting, none sounding
  EXPECT_EQ(stepNow(), 0);
  playOut();
  EXPECT_EQ(played(), fromStepOne({{250, 231}, {440, 33}}));
}

TEST_F(SpeakerTest, ToneCalledWhileOneSoundsWaitsForItsLastStepAndFollowsWithoutGap) {
  speaker().playTone(250, 7.0f);
  advanceSteps(1);
  speaker().playTone(440, 1.0f);
  EXPECT_EQ(stepNow(), 231) << "the last step of the first tone";
  playOut();
  EXPECT_EQ(played(), fromStepOne({{250, 231}, {440, 33}}));
}

TEST_F(SpeakerTest, SilentToneCountsForTheWait) {
  speaker().playTone(0, 1.0f);
  advanceSteps(1);
  speaker().playTone(250, 1.0f);
  EXPECT_EQ(stepNow(), 33);
  playOut();
  EXPECT_EQ(played(), fromStepOne({{0, 33}, {250, 33}}));
}

TEST_F(SpeakerTest, BadFrequencyIsReportedAfterTheWait) {
  speaker().playTone(250, 7.0f);
  advanceSteps(1);
  expectIllegalFunctionCall(endOf([&] { speaker().playTone(36, 1.0f); }));
  EXPECT_EQ(stepNow(), 231);
}

TEST_F(SpeakerTest, BackgroundToneDoesNotWait) {
  speaker().playNotes("MB");
  speaker().playTone(250, 7.0f);
  speaker().playTone(440, 1.0f);
  EXPECT_EQ(stepNow(), 0);
  playOut();
  EXPECT_EQ(played(), fromStepOne({{250, 231}, {440, 33}}));
}

// --- playNotes ---------------------------------------------------------------

struct NotesCase {
  const char* notes;
  std::vector<Entry> entries;
  long returnsAtStep;  // 0: at once
};

class NoteStrings : public SpeakerTest, public ::testing::WithParamInterface<NotesCase> {};

TEST_P(NoteStrings, QueueTheseEntriesAndReturnByTheWaitingRule) {
  const NotesCase& c = GetParam();
  speaker().playNotes(c.notes);
  EXPECT_EQ(stepNow(), c.returnsAtStep);
  playOut();
  EXPECT_EQ(played(), fromStepOne(c.entries));
  long total = 1;
  for (const auto& e : c.entries) total += e.steps;
  EXPECT_EQ(endedAt(), total);
}

// A default quarter note: 262 steps of tone, 37 of silence.
constexpr long kTone = 262;
constexpr long kGap = 37;

INSTANTIATE_TEST_SUITE_P(
    Speaker, NoteStrings,
    ::testing::Values(
        // The game's tunes.
        NotesCase{"AB", {{1760, kTone}, {0, kGap}, {1976, kTone}, {0, kGap}}, kTone},
        NotesCase{"abbcde",
                  {{1760, kTone}, {0, kGap}, {1976, kTone}, {0, kGap}, {1976, kTone}, {0, kGap},
                   {1047, kTone}, {0, kGap}, {1175, kTone}, {0, kGap}, {1319, kTone}, {0, kGap}},
                  4 * (kTone + kGap) + kTone},
        // One note returns at once.
        NotesCase{"A", {{1760, kTone}, {0, kGap}}, 0},
        // Dots, lengths, tempo.
        NotesCase{"A.", {{1760, 393}, {0, 55}}, 0},
        NotesCase{"A..", {{1760, 459}, {0, 64}}, 0},  // D = 200 + 100 + 50
        NotesCase{"L8A", {{1760, 130}, {0, 18}}, 0},
        NotesCase{"L1A", {{1760, 1050}, {0, 150}}, 0},
        NotesCase{"A0", {{1760, kTone}, {0, kGap}}, 0},
        NotesCase{"A16;B", {{1760, 64}, {0, 9}, {1976, kTone}, {0, kGap}}, 64},
        NotesCase{"T255L64A", {{1760, 6}}, 0},  // D = 5: no gap at all
        NotesCase{"T32A", {{1760, 984}, {0, 139}}, 0},
        // Articulation.
        NotesCase{"MLAB", {{1760, 300}, {1976, 300}}, 300},
        NotesCase{"MSA", {{1760, 225}, {0, 75}}, 0},
        NotesCase{"MSMNA", {{1760, kTone}, {0, kGap}}, 0},
        // Sharps and flats.
        NotesCase{"C#", {{1109, kTone}, {0, kGap}}, 0},
        NotesCase{"MLA#A+B-", {{1865, 300}, {1865, 300}, {1865, 300}}, 600},
        NotesCase{"MLA-D-E-G-", {{1661, 300}, {1109, 300}, {1245, 300}, {1480, 300}}, 900},
        // Octaves.
        NotesCase{"O2A", {{440, kTone}, {0, kGap}}, 0},
        NotesCase{"O0C", {{65, kTone}, {0, kGap}}, 0},
        NotesCase{"O6B", {{7902, kTone}, {0, kGap}}, 0},
        NotesCase{"O6>A", {{7040, kTone}, {0, kGap}}, 0},
        NotesCase{"O0<A", {{110, kTone}, {0, kGap}}, 0},
        NotesCase{"O3<>>A", {{1760, kTone}, {0, kGap}}, 0},
        // Note numbers.
        NotesCase{"N37;8", {{523, 130}, {0, 18}}, 0},
        NotesCase{"N1", {{65, kTone}, {0, kGap}}, 0},
        NotesCase{"N84", {{7902, kTone}, {0, kGap}}, 0},
        NotesCase{"N0", {{0, 300}}, 0},  // a pause of the note's length
        NotesCase{"O2N58A", {{1760, kTone}, {0, kGap}, {440, kTone}, {0, kGap}}, kTone},
        // Pauses: counted, silent, no gap.
        NotesCase{"P4", {{0, 300}}, 0},
        NotesCase{"P4.", {{0, 450}}, 0},
        NotesCase{"P0A", {{1760, kTone}, {0, kGap}}, 0},
        NotesCase{"P0..A", {{1760, kTone}, {0, kGap}}, 0},
        NotesCase{"P4A", {{0, 300}, {1760, kTone}, {0, kGap}}, 300},
        // Blanks, tabs and lower case; blanks inside a number.
        NotesCase{" a\tb  c ", {{1760, kTone}, {0, kGap}, {1976, kTone}, {0, kGap}, {1047, kTone}, {0, kGap}},
                  (kTone + kGap) + kTone},
        NotesCase{"a 1 6", {{1760, 64}, {0, 9}}, 0},
        NotesCase{"m l a b", {{1760, 300}, {1976, 300}}, 300},
        // Five digits only at the very end.
        NotesCase{"A00016", {{1760, 64}, {0, 9}}, 0}));

class NoteErrors : public SpeakerTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(NoteErrors, AreIllegalFunctionCallsAndStartNothing) {
  expectIllegalFunctionCall(endOf([&] { speaker().playNotes(GetParam()); }));
  EXPECT_FALSE(device().running()) << "what the call queued before the error is not started";
  EXPECT_TRUE(device().changes().empty());
}

INSTANTIATE_TEST_SUITE_P(Speaker, NoteErrors,
                         ::testing::Values("O7", "L0", "L65", "T31", "T256", "A65", "B#", "E#", "C-", "F-",
                                           "MX", "M", "Q", "L", "LA", "O", "T", "N", "N85", "P", "P65",
                                           "ABQ", "AB O9", "L00008A", "A000016", "X", "A;B", "H", "1"));

TEST_F(SpeakerTest, FiveDigitNumberAtTheEndIsAccepted) {
  speaker().playNotes("L00008");
  EXPECT_EQ(speaker().music().noteLength, 8);
}

TEST_F(SpeakerTest, SettingsCarryOverToTheNextCall) {
  speaker().playNotes("O2");
  speaker().playNotes("L8T240MS");
  EXPECT_EQ(speaker().music().octave, 2);
  speaker().playNotes("A");
  playOut();
  // D = 96000 / (240 * 8) = 50: staccato 37 + 12 steps, at 440 Hz.
  EXPECT_EQ(played(), fromStepOne({{440, 55}, {0, 18}}));
}

TEST_F(SpeakerTest, OctaveStaysInItsRange) {
  speaker().playNotes("O6>>");
  EXPECT_EQ(speaker().music().octave, 6);
  speaker().playNotes("O0<<");
  EXPECT_EQ(speaker().music().octave, 0);
}

TEST_F(SpeakerTest, TwentyNotesFillTheQueueAndAreWaitedOutNoteByNote) {
  const std::string notes = "CDEFGABCDEFGABCDEFGA";
  speaker().playNotes(notes);
  // The call returns in the last step of the 19th tone.
  EXPECT_EQ(stepNow(), 18 * (kTone + kGap) + kTone);
  playOut();
  const int pitch[] = {1047, 1175, 1319, 1397, 1568, 1760, 1976};
  std::vector<Entry> expected;
  for (std::size_t i = 0; i < notes.size(); ++i) {
    expected.push_back({pitch[i % 7], kTone});
    expected.push_back({0, kGap});
  }
  EXPECT_EQ(played(), fromStepOne(expected));
}

TEST_F(SpeakerTest, NoteWhoseGapFindsTheQueueFullIsNotQueuedTwice) {
  // A pause and 19 notes are 39 entries: the last note's tone is the 38th,
  // and its gap waits for room. The note is read again then, and only its
  // gap is queued.
  const std::string notes = "MBP4" + std::string(19, 'A');
  m.machine.keys.ctrlBreak(30.0);  // ends a call that would queue the tone again and again
  EXPECT_EQ(endOf([&] { speaker().playNotes(notes); }).cause, ProgramEnd::Cause::orderly);
  EXPECT_EQ(stepNow(), 1) << "room comes when the pause starts";
  playOut();
  std::vector<Entry> expected = {{0, 300}};
  for (int i = 0; i < 19; ++i) {
    expected.push_back({1760, kTone});
    expected.push_back({0, kGap});
  }
  EXPECT_EQ(played(), fromStepOne(expected));
  EXPECT_FALSE(speaker().music().tonePending);
}

TEST_F(SpeakerTest, BackgroundStringsReturnWithoutWaiting) {
  speaker().playNotes("MBAB");
  EXPECT_EQ(stepNow(), 0);
  EXPECT_TRUE(device().running());
  speaker().playNotes("C");  // background lasts into the next call
  EXPECT_EQ(stepNow(), 0);
  playOut();
  EXPECT_EQ(played(),
            fromStepOne({{1760, kTone}, {0, kGap}, {1976, kTone}, {0, kGap}, {1047, kTone}, {0, kGap}}));
}

TEST_F(SpeakerTest, BackgroundStringThatFillsTheQueueStillWaitsForRoom) {
  speaker().playNotes("MBAAAAAAAAAAAAAAAAAAAA");
  // The last gap finds room when the first gap starts.
  EXPECT_EQ(stepNow(), kTone + 1);
  playOut();
  EXPECT_EQ(played().size(), 40u);
}

TEST_F(SpeakerTest, EmptyStringReturnsOnceEarlierSoundIsNearlyOver) {
  speaker().playNotes("");
  EXPECT_EQ(stepNow(), 0);
  EXPECT_FALSE(device().running());
  speaker().playTone(250, 7.0f);
  speaker().playNotes("");
  EXPECT_EQ(stepNow(), 0) << "one tone waiting, none sounding yet";
  advanceSteps(1);
  speaker().playNotes("");
  EXPECT_EQ(stepNow(), 231);
}

TEST_F(SpeakerTest, PlayerStartsAgainAfterRunningEmpty) {
  speaker().playNotes("A");
  playOut();
  const long restart = stepNow();
  speaker().playNotes("B");
  playOut();
  const auto p = played();
  ASSERT_EQ(p.size(), 5u);  // A, its gap, the step stopped, B, its gap
  EXPECT_EQ(p[3], (Played{restart + 1, kTone, 1976})) << "the first entry begins with the first step after the start";
}

TEST_F(SpeakerTest, BreakDuringAWaitEndsTheProgram) {
  m.machine.keys.ctrlBreak(1.0);
  const ProgramEnd end = endOf([&] { speaker().playNotes("abbcde"); });
  EXPECT_EQ(end.cause, ProgramEnd::Cause::breakKey);
  EXPECT_EQ(m.machine.clock.now(), pitFromMilliseconds(1000)) << "the wait wakes for the key";
}

TEST_F(SpeakerTest, BreakWhileWaitingForRoomEndsTheProgram) {
  m.machine.keys.ctrlBreak(0.1);
  const ProgramEnd end = endOf([&] { speaker().playNotes("CDEFGABCDEFGABCDEFGA"); });
  EXPECT_EQ(end.cause, ProgramEnd::Cause::breakKey);
  EXPECT_LT(stepNow(), kTone);
}

TEST_F(SpeakerTest, TerminationRequestDuringAWaitEndsTheProgram) {
  m.machine.keys.then([this] { m.machine.process.raise(SIGTERM); }, 0.2);
  const ProgramEnd end = endOf([&] {
    speaker().playTone(250, 7.0f);
    advanceSteps(1);
    speaker().playTone(250, 7.0f);
  });
  EXPECT_EQ(end.cause, ProgramEnd::Cause::signal);
  EXPECT_EQ(end.signalNumber, SIGTERM);
}

TEST_F(SpeakerTest, StopSoundDropsEverythingQueued) {
  speaker().playNotes("MBABCDEF");
  advanceSteps(500);
  speaker().stopSound();
  EXPECT_FALSE(device().running());
  EXPECT_EQ(speaker().entriesQueued(), 0u);
  const auto count = device().changes().size();
  advanceSteps(5000);
  EXPECT_EQ(device().changes().size(), count);
  // Sound goes on normally afterwards.
  speaker().playTone(250, 1.0f);
  playOut();
  EXPECT_EQ(played().back(), (Played{5501, 33, 250}));
}

// --- the timeline ------------------------------------------------------------

// The lengths the description of the sound gives in seconds: from the
// first sound to the call's return, and from the return to the end.
TEST_F(SpeakerTest, TheDescribedTimesInSeconds) {
  struct Case {
    const char* what;
    std::function<void(Speaker&)> call;
    double untilReturn;  // seconds, and to how many places they are given
    double afterReturn;
    double precision;
  };
  const Case cases[] = {
      {"the beep: returns at once, 0.3965 s of 250 Hz", [](Speaker& s) { s.playTone(250, 7.0f); }, 0, 0.3965, 0.00005},
      {"the longest tone, 112.5 s", [](Speaker& s) { s.playTone(250, 65535.4f); }, 0, 112.5, 0.05},
      {"a default note: 0.4497 s of tone, 0.0635 s of silence, 0.513 s in all",
       [](Speaker& s) { s.playNotes("A"); }, 0, 0.513, 0.0005},
      {"AB: returns 0.45 s after A began, 0.58 s sound afterwards", [](Speaker& s) { s.playNotes("AB"); }, 0.45,
       0.58, 0.005},
      {"abbcde: returns 2.50 s after the first note began, 0.58 s sound afterwards",
       [](Speaker& s) { s.playNotes("abbcde"); }, 2.50, 0.58, 0.005},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestMachine t;
    c.call(t.console.speaker);
    const PitTime returned = t.machine.clock.now();
    while (t.machine.speaker.running()) t.machine.clock.advanceTo(t.machine.clock.now() + kTickPeriod);
    const auto& changes = t.machine.speaker.changes();
    ASSERT_GE(changes.size(), 2u);
    const PitTime began = changes.front().at;
    const PitTime ended = changes.back().at;
    EXPECT_NEAR(secondsFromPit(std::max(returned, began) - began), c.untilReturn, c.precision);
    EXPECT_NEAR(secondsFromPit(ended - std::max(returned, began)), c.afterReturn, c.precision);
  }
  TestMachine t;
  t.console.speaker.playNotes("A");
  t.machine.clock.advanceTo(kForever / 2);
  const auto& note = t.machine.speaker.changes();
  ASSERT_EQ(note.size(), 3u);
  EXPECT_NEAR(secondsFromPit(note[1].at - note[0].at), 0.4497, 0.00005);
  EXPECT_NEAR(secondsFromPit(note[2].at - note[1].at), 0.0635, 0.00005);
}

// Which entry sounds and the queue's counters, read at moments of a run:
// pure arithmetic on the clock, nothing runs in between.
TEST_F(SpeakerTest, TheQueuesStateAtEachMomentOfARun) {
  speaker().playNotes("MBAB");  // A 262, gap 37, B 262, gap 37 from step 1
  struct Moment {
    long step;
    std::uint32_t tonesWaiting;
    std::uint32_t stepsLeft;
    std::size_t entries;
    bool running;
  };
  const Moment moments[] = {
      {0, 2, 0, 4, true},      // started, nothing sounds yet
      {1, 1, 262, 3, true},    // A begins
      {262, 1, 1, 3, true},    // A's last step
      {263, 1, 37, 2, true},   // A's gap
      {300, 0, 262, 1, true},  // B
      {598, 0, 1, 0, true},    // the last gap's last step
      {599, 0, 0, 0, false},   // the player stopped in the step the queue ran empty
  };
  for (const Moment& at : moments) {
    SCOPED_TRACE(::testing::Message() << "step " << at.step);
    m.machine.clock.advanceTo(at.step * kStepPeriod);
    EXPECT_EQ(speaker().tonesWaiting(), at.tonesWaiting);
    EXPECT_EQ(speaker().stepsLeft(), at.stepsLeft);
    EXPECT_EQ(speaker().entriesQueued(), at.entries);
    EXPECT_EQ(speaker().playerRunning(), at.running);
  }
}

// A run's first step comes one step period after the call that starts it,
// wherever the call falls; later steps and the waits follow from there.
TEST_F(SpeakerTest, StepsCountFromTheCallThatStartsTheRun) {
  const PitTime start = 5 * kStepPeriod + 777;
  m.machine.clock.advanceTo(start);
  speaker().playTone(250, 1.0f);  // 33 steps
  m.machine.clock.advanceTo(start + kStepPeriod);
  speaker().playTone(440, 1.0f);
  EXPECT_EQ(m.machine.clock.now(), start + 33 * kStepPeriod) << "in the first tone's last step";
  playOut();
  const auto& changes = device().changes();
  ASSERT_EQ(changes.size(), 3u);
  EXPECT_EQ(changes[0].at, start + kStepPeriod);
  EXPECT_EQ(changes[1].at, start + 34 * kStepPeriod);
  EXPECT_EQ(changes[2].at, start + 67 * kStepPeriod);
  EXPECT_EQ(changes[2].frequency, 0);
}

}  // namespace
}  // namespace torva

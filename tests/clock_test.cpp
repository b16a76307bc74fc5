// Pauses on virtual time and the time of day.

#include <gtest/gtest.h>

#include "support/TestMachine.h"

namespace torva {
namespace {

// GoogleTest builds this fixture anew for each test, so scripted keys and elapsed virtual time
// never carry over. Tests script input through keys(), call clock(), the code under test, then
// read from time() where the pause stopped.
class ClockTest : public ::testing::Test {
 protected:
  Clock& clock() { return t.console.clock; }
  VirtualClock& time() { return t.machine.clock; }
  ScriptedKeys& keys() { return t.machine.keys; }

  TestMachine t;
};

// The tick in progress at the call does not count: a start at 10 ticks + 12345 is inside tick 10,
// so 55 boundaries later is tick 65. For 8 seconds, 18 * 8 + round(1.6) = 146.
TEST_F(ClockTest, PauseEndsOnTheTthTickBoundaryAfterTheCall) {
  struct Case {
    std::int32_t seconds;
    PitTime start;     // virtual time of the call
    // An absolute virtual time, not a length.
    PitTime expectEnd;
  } cases[] = {
      // T = 55 for 3 seconds: the count starts with the next tick.
      {3, 0, 55 * kTickPeriod},
      {3, 1, 55 * kTickPeriod},
      {3, kTickPeriod - 1, 55 * kTickPeriod},
      {3, kTickPeriod, 56 * kTickPeriod},
      {3, 10 * kTickPeriod + 12345, 65 * kTickPeriod},
      // T = 18n + round(n/5), a remainder of 3 or 4 rounding up.
      {1, 0, 18 * kTickPeriod},
      {2, 0, 36 * kTickPeriod},
      {5, 0, 91 * kTickPeriod},
      {7, 0, 127 * kTickPeriod},
      {8, 0, 146 * kTickPeriod},
      {9, 0, 164 * kTickPeriod},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.seconds << " s from " << c.start);
    // Each case needs its own machine, because the one before leaves its clock at the end of a
    // pause, past the next start.
    TestMachine fresh;
    fresh.machine.clock.advanceTo(c.start);
    fresh.console.clock.sleepSeconds(c.seconds);
    EXPECT_EQ(fresh.machine.clock.now(), c.expectEnd);
  }
}

TEST_F(ClockTest, TheLongestLimitedPauseStillEnds) {
  // 131071 s is 2385492 ticks; a key scripted long after must not end it.
  keys().type("x", 200000.0);
  clock().sleepSeconds(131071);
  EXPECT_EQ(time().now(), (18LL * 131071 + 26214) * kTickPeriod);
  // No key down yet: the tick count ended the pause, not the key at 200000 s.
  EXPECT_EQ(keys().keyDownCount(), 0U);
}

TEST_F(ClockTest, KeyDownEndsThePauseAtOnceAndTheKeyStaysReadable) {
  keys().type("y", 1.5);
  clock().sleepSeconds(3);
  // 1.5 s is 27.3 ticks, so equality also shows that a key's end is not rounded to a tick
  // boundary.
  EXPECT_EQ(time().now(), static_cast<PitTime>(1.5 * kPitClockHz));
  EXPECT_EQ(t.console.keyboard.pollKey(), "y");
}

TEST_F(ClockTest, UnlimitedPausesWaitForAKey) {
  // 131072 is one past the longest limited pause; the lowest value is written as a subtraction
  // because 2147483648 does not fit an int.
  for (const std::int32_t n : {0, -1, -2147483647 - 1, 131072, 2147483647}) {
    SCOPED_TRACE(n);
    TestMachine fresh;
    fresh.machine.keys.type("k", 100000.0);  // far beyond any limited pause of a few seconds
    fresh.console.clock.sleepSeconds(n);
    EXPECT_EQ(fresh.machine.clock.now(), static_cast<PitTime>(100000.0 * kPitClockHz));
    EXPECT_TRUE(fresh.machine.keys.keyWaiting());
  }
}

TEST_F(ClockTest, ModifierKeyDownEndsThePause) {
  keys().keyDownOnly(0.25);
  clock().sleepSeconds(3);
  EXPECT_EQ(time().now(), static_cast<PitTime>(0.25 * kPitClockHz));
  // A modifier ends the pause but leaves no key to read.
  EXPECT_FALSE(keys().keyWaiting());
}

TEST_F(ClockTest, CtrlBreakEndsThePauseAndStaysPending) {
  keys().ctrlBreak(0.5);
  // Outside the try: the pause must return normally, and only checkBreak may throw.
  clock().sleepSeconds(3);
  EXPECT_EQ(time().now(), static_cast<PitTime>(0.5 * kPitClockHz));
  try {
    t.console.keyboard.checkBreak();
    FAIL() << "the break was not pending";
  } catch (const ProgramEnd& end) {
    EXPECT_EQ(end.cause, ProgramEnd::Cause::breakKey);
  }
}

TEST_F(ClockTest, TerminationRequestEndsThePause) {
  // Raised on the test machine's process at 1 s of virtual time; here sleepSeconds itself throws.
  keys().then([this] { t.machine.process.raise(15); }, 1.0);
  try {
    clock().sleepSeconds(3);
    FAIL() << "the pause did not end the program";
  } catch (const ProgramEnd& end) {
    EXPECT_EQ(end.cause, ProgramEnd::Cause::signal);
    EXPECT_EQ(end.signalNumber, 15);
  }
  // Reached only after the catch, since FAIL returns from the test.
  EXPECT_EQ(time().now(), static_cast<PitTime>(1.0 * kPitClockHz));
}

TEST_F(ClockTest, SecondsSinceMidnight) {
  struct Case {
    TimeOfDay time;
    float expect;
  } cases[] = {
      {{0, 0, 0, 0}, 0.0F},
      {{0, 0, 0, 1}, 0.01F},
      {{12, 0, 0, 50}, 43200.5F},
      {{18, 12, 16, 0}, 65536.0F},
      {{18, 12, 16, 1}, 65536.0078125F},  // steps of 1/128 above 65536
      {{23, 59, 59, 99}, 86399.9921875F},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.time.hours << ":" << c.time.minutes << ":" << c.time.seconds
                                    << "." << c.time.hundredths);
    time().setTimeOfDay(c.time);
    // Compared exactly, so float rounding is part of the expectation: .99 is 126.72 steps of
    // 1/128, which rounds to 127, or .9921875.
    EXPECT_EQ(clock().secondsSinceMidnight(), c.expect);
  }
}

}  // namespace
}  // namespace torva

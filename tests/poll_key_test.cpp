// Key polling: the strings it returns, what it drops, what it never sees.

#include <gtest/gtest.h>

#include <string>

#include "support/TestMachine.h"

namespace torva {
namespace {

using namespace std::string_literals;

// GoogleTest constructs a new fixture for each test, so the clock, the keys and any pending break
// start fresh in every one.
class PollKeyTest : public ::testing::Test {
 protected:
  Keyboard& keyboard() { return t.console.keyboard; }
  ScriptedKeys& keys() { return t.machine.keys; }
  // Puts the keys into the buffer, as typed before the poll.
  void waiting(std::vector<KeyPress> pressed) {
    keys().press(std::move(pressed));
    // The press is only scripted until the clock runs; this wait lets it arrive, so the poll that
    // follows finds the keys already there.
    t.machine.clock.waitUntil(kForever);
  }

  TestMachine t;
};

TEST_F(PollKeyTest, KeysAsStrings) {
  struct Case {
    const char* name;
    KeyPress key;
    // A std::string, because an extended key's answer starts with a NUL byte: a plain C string
    // would end there and compare as empty. The s suffix on the literals keeps that byte too.
    std::string expect;
  } cases[] = {
      {"space bar", KeyPress::character(' '), " "},
      {"Enter", KeyPress::character(13), "\r"},
      {"Esc", KeyPress::character(27), "\x1b"},
      {"Backspace", KeyPress::character(8), "\b"},
      {"Ctrl+C", KeyPress::character(3), "\x03"},
      {"code 255", KeyPress::character(255), "\xff"},
      {"F1", KeyPress::extended(59), "\0\x3b"s},
      {"Left", KeyPress::extended(75), "\0\x4b"s},
      {"F12", KeyPress::extended(134), "\0\x86"s},
      {"Alt+Q", KeyPress::extended(16), "\0\x10"s},
      {"Ctrl+2", KeyPress::extended(3), "\0\x03"s},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A machine of its own per case keeps the count of presents and any leftover key from carrying
    // over to the next.
    TestMachine m;
    m.machine.keys.press({c.key});
    m.machine.clock.waitUntil(kForever);
    EXPECT_EQ(m.console.keyboard.pollKey(), c.expect);
    EXPECT_EQ(m.machine.display.presents(), 0);  // nothing echoed
  }
}

TEST_F(PollKeyTest, EmptyBufferGivesEmptyStringAfterAShortNap) {
  EXPECT_EQ(keyboard().pollKey(), "");
  EXPECT_LE(t.machine.clock.now(), pitFromMilliseconds(10));
  // Exactly one wait: the empty poll gives up time once, so a program's polling loop does not
  // spin.
  EXPECT_EQ(t.machine.clock.waits(), 1);
}

// Polling that waits until a key comes: one wait, however long the key
// takes, and that key is the answer; a termination request still ends it.
TEST_F(PollKeyTest, APollThatWaitsForAKeyWakesOnlyForIt) {
  keys().type("q", 30.0);
  EXPECT_EQ(keyboard().pollKey(Keyboard::PollNap::untilKey), "q");
  // The clock counts PIT ticks, so 30 seconds is 30 times its frequency.
  EXPECT_EQ(t.machine.clock.now(), 30 * kPitClockHz);
  EXPECT_EQ(t.machine.clock.waits(), 1);

  keys().then([this] { t.machine.process.raise(15); }, 5.0);
  try {
    keyboard().pollKey(Keyboard::PollNap::untilKey);
    FAIL() << "the termination request did not end the wait";
  } catch (const ProgramEnd& end) {
    EXPECT_EQ(end.cause, ProgramEnd::Cause::signal);
  }
}

TEST_F(PollKeyTest, KeyArrivingDuringTheNapIsReturned) {
  // 5 ms falls inside the nap, which the test above limits to 10 ms.
  keys().type(" ", 0.005);
  EXPECT_EQ(keyboard().pollKey(), " ");
}

TEST_F(PollKeyTest, UnknownExtendedKeysAreDropped) {
  waiting({KeyPress::extended(200), KeyPress::extended(69), KeyPress::character('a')});
  // Each poll uses up one key even when it drops it, so two unknown keys cost two empty answers
  // before the "a".
  EXPECT_EQ(keyboard().pollKey(), "");
  EXPECT_EQ(keyboard().pollKey(), "");
  EXPECT_EQ(keyboard().pollKey(), "a");
}

TEST_F(PollKeyTest, OnlyTheExtendedKeysOfTheKeyTableArrive) {
  // The table: Ctrl+2, Shift+Tab, the Alt+letter rows, F1 to F10, the cursor
  // block, and the run of shifted function keys, Ctrl keys and Alt digits
  // from 84 to 140.
  const auto known = [](int scan) {
    return scan == 3 || scan == 15 || (scan >= 16 && scan <= 25) || (scan >= 30 && scan <= 38) ||
           (scan >= 44 && scan <= 50) || (scan >= 59 && scan <= 68) || (scan >= 71 && scan <= 73) ||
           scan == 75 || scan == 77 || (scan >= 79 && scan <= 83) || (scan >= 84 && scan <= 140);
  };
  std::vector<KeyPress> all;
  for (int scan = 0; scan < 256; ++scan) all.push_back(KeyPress::extended(static_cast<std::uint8_t>(scan)));
  waiting(all);
  for (int scan = 0; scan < 256; ++scan) {
    SCOPED_TRACE(scan);
    // The braces list two characters, NUL and the scan code; codes above 127 wrap into char, so
    // 134 becomes the byte 0x86.
    const std::string expect = known(scan) ? std::string{'\0', static_cast<char>(scan)} : "";
    EXPECT_EQ(keyboard().pollKey(), expect);
  }
  // 256 polls for 256 keys: the dropped ones were taken out as well.
  EXPECT_FALSE(keys().keyWaiting());
}

TEST_F(PollKeyTest, KeysComeInTheOrderTyped) {
  waiting({KeyPress::character('x'), KeyPress::extended(77), KeyPress::character(' ')});
  EXPECT_EQ(keyboard().pollKey(), "x");
  EXPECT_EQ(keyboard().pollKey(), "\0\x4d"s);
  EXPECT_EQ(keyboard().pollKey(), " ");
}

TEST_F(PollKeyTest, PendingBreakIsNeitherSeenNorCleared) {
  keys().ctrlBreak();
  EXPECT_EQ(keyboard().pollKey(), "");
  EXPECT_EQ(keyboard().pollKey(), "");
  // The break must still be there to take after two polls.
  EXPECT_TRUE(keys().takeBreak());
}

TEST_F(PollKeyTest, RedirectedInputWaitsForItsNextByteAndEndsInOrder) {
  TestMachine m({.stdinConsole = false});
  m.machine.keys.type("q").type(" ", 5.0);
  EXPECT_EQ(m.console.keyboard.pollKey(), "q");
  // Unlike the console, which would answer with an empty string, redirected input blocks here
  // until the byte due at 5 seconds.
  EXPECT_EQ(m.console.keyboard.pollKey(), " ");
  EXPECT_EQ(m.machine.clock.now(), 5 * kPitClockHz);
  try {
    // Both scripted bytes are used up, so this poll meets the end of input.
    m.console.keyboard.pollKey();
    FAIL() << "the end of input did not end the program";
  } catch (const ProgramEnd& end) {
    EXPECT_EQ(end.cause, ProgramEnd::Cause::orderly);
  }
}

TEST_F(PollKeyTest, PollingLoopEndsWhenTerminationIsRequested) {
  keys().then([this] { t.machine.process.raise(15); }, 0.5);
  try {
    // Only an exception leaves this loop. The naps of the empty polls move the virtual clock on to
    // the request at half a second.
    for (;;) keyboard().pollKey();
  } catch (const ProgramEnd& end) {
    EXPECT_EQ(end.cause, ProgramEnd::Cause::signal);
  }
}

}  // namespace
}  // namespace torva

// The line input: prompt, conversion into the targets, and "Redo from start"
// with the placement of the new attempt.

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "support/TestMachine.h"

namespace torva {
namespace {

// Each test gets a fresh fixture and so its own t. The table tests leave t alone and build a
// TestMachine inside the loop, so that neither queued keys nor screen rows carry over from one
// case to the next.
class InputLineTest : public ::testing::Test {
 protected:
  TextScreen& screen() { return t.console.screen; }
  MemoryDisplay& display() { return t.machine.display; }
  ScriptedKeys& keys() { return t.machine.keys; }
  Keyboard& keyboard() { return t.console.keyboard; }
  // The game's guess prompt: row 9, column 37.
  void atGuess() {
    screen().clearScreen();
    screen().moveCursor(9, 37);
  }

  TestMachine t;
};

// The new attempt starts at column 1, not at the old column 37. Enter takes the cursor from row 9
// to 10, one more new line to row 11 for the message, and the next to row 12. Row 10 is only
// passed over, so its text must survive.
TEST_F(InputLineTest, RejectedLineAsksAgainTwoRowsBelow) {
  atGuess();
  screen().moveCursor(10, 1);
  screen().printString("row 10 stays", false);
  screen().moveCursor(9, 37);
  keys().type("abc\r");
  keys().type("42\r");
  EXPECT_EQ(keyboard().inputReal(""), 42.0F);
  EXPECT_EQ(display().text(9, 37, 3), "abc");
  EXPECT_EQ(display().line(10), "row 10 stays");
  EXPECT_EQ(display().line(11), "Redo from start");
  EXPECT_EQ(display().line(12), "42");
  EXPECT_EQ(screen().cursorRow(), 13);
  EXPECT_EQ(screen().cursorColumn(), 1);
}

// The extra message shifts everything after it by one row: message on 11, "Redo from start" on 12,
// new attempt on 13. 1e39 is beyond the largest single, about 3.4e38, and 40000% is beyond the
// integer limit 32767.
TEST_F(InputLineTest, ConversionErrorWritesItsMessageFirst) {
  struct Case {
    const char* typed;
    const char* message;
  } cases[] = {{"1e39", "Overflow"}, {"5.5%", "Type mismatch"}, {"40000%", "Type mismatch"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    TestMachine m;
    m.console.screen.clearScreen();
    m.console.screen.moveCursor(9, 37);
    m.machine.keys.type(std::string(c.typed) + "\r");
    m.machine.keys.type("7\r");
    EXPECT_EQ(m.console.keyboard.inputReal(""), 7.0F);
    EXPECT_EQ(m.line(10), "");
    EXPECT_EQ(m.line(11), c.message);
    EXPECT_EQ(m.line(12), "Redo from start");
    EXPECT_EQ(m.line(13), "7");
  }
}

// A suffix can change the value and not just the type: &HFFFF is taken as 16 bits and gives -1,
// while &HFFFF& is taken as 32 bits and gives 65535. An exponent letter without digits counts as
// exponent 0, so 1E is 1.
TEST_F(InputLineTest, RealConversion) {
  struct Case {
    const char* typed;
    float value;
  } cases[] = {
      {"50", 50},      {"  50  ", 50},     {"5 0", 50},  {"1e2", 100},     {"100%", 100},
      {"", 0},         {"0.5", 0.5F},      {"-1", -1},   {"&HFFFF", -1},   {"&HFFFF&", 65535},
      {"1E", 1},       {"   ", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    TestMachine m;
    m.machine.keys.type(std::string(c.typed) + "\r");
    EXPECT_EQ(m.console.keyboard.inputReal(""), c.value);
    EXPECT_EQ(m.line(2), "");  // no "Redo from start"
  }
}

// A number at the front is not enough: 12abc yields 12 but stops at the a, and a single target
// needs the item to reach the end of the line. The typed line is on row 1, so the message lands on
// row 3 and the accepted 3 on row 4.
TEST_F(InputLineTest, RealsThatDoNotEndTheLineAreRejected) {
  for (const char* typed : {"abc", "12abc", "1,5", "1+2", "1.5.3", "\"5\""}) {
    SCOPED_TRACE(typed);
    TestMachine m;
    m.machine.keys.type(std::string(typed) + "\r");
    m.machine.keys.type("3\r");
    EXPECT_EQ(m.console.keyboard.inputReal(""), 3.0F);
    EXPECT_EQ(m.line(3), "Redo from start");
    EXPECT_EQ(m.line(4), "3");
  }
}

// Quotes count only at the start of an item: a"b keeps its quote, while "a, b" may hold a comma. A
// missing closing quote lets the item run to the end of the line, blanks included. After a
// rejection the prompt is written again in front of the new answer.
TEST_F(InputLineTest, TextConversion) {
  struct Case {
    const char* typed;
    const char* value;  // nullptr: rejected
  } cases[] = {
      {"  yes  ", "yes"}, {"\"y\"", "y"},     {"\" ", " "},      {"\"a, b\"", "a, b"},
      {"     ", ""},      {"", ""},           {"Y", "Y"},        {"a\"b", "a\"b"},
      {"y, n", nullptr},  {"\"y\" n", nullptr}, {"y,", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    TestMachine m;
    m.machine.keys.type(std::string(c.typed) + "\r");
    m.machine.keys.type("again\r");
    const std::string value = m.console.keyboard.inputText("Play Again(y/n):");
    if (c.value != nullptr) {
      EXPECT_EQ(value, c.value);
      EXPECT_EQ(m.line(2), "");
    } else {
      EXPECT_EQ(value, "again");
      EXPECT_EQ(m.line(3), "Redo from start");
      EXPECT_EQ(m.line(4), "Play Again(y/n):again");
    }
  }
}

// A line is taken or refused as a whole. In "abc, x" the first item converts, yet both values must
// come from the second line, ok and 9, so nothing of the rejected line may be left in the result.
TEST_F(InputLineTest, SeveralTargetsNeedCommasBetweenAndTheEndAfter) {
  const InputKind kinds[] = {InputKind::text, InputKind::real};
  struct Case {
    const char* typed;
    bool accepted;
  } cases[] = {{"abc, 5", true}, {"abc,5  ", true}, {"abc", false}, {"abc, 5, 6", false},
               {"abc; 5", false}, {"abc, x", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    TestMachine m;
    m.machine.keys.type(std::string(c.typed) + "\r");
    m.machine.keys.type("ok,9\r");
    const auto values = m.console.keyboard.inputLine("", false, true, kinds);
    ASSERT_EQ(values.size(), 2U);
    EXPECT_EQ(std::get<std::string>(values[0]), c.accepted ? "abc" : "ok");
    EXPECT_EQ(std::get<float>(values[1]), c.accepted ? 5.0F : 9.0F);
  }
}

// The six characters of "Name? " fill columns 75 to 80 exactly, so the typed x is the first
// character of row 4, and the new line after the input leaves the cursor on row 5.
TEST_F(InputLineTest, PromptAndQuestionMarkGoThroughPutChar) {
  screen().clearScreen();
  screen().moveCursor(3, 75);
  keys().type("x\r");
  const InputKind kinds[] = {InputKind::text};
  const auto values = keyboard().inputLine("Name", true, true, kinds);
  EXPECT_EQ(std::get<std::string>(values[0]), "x");
  // No new row before the prompt: it wraps where the row ends.
  EXPECT_EQ(display().text(3, 75, 6), "Name? ");
  EXPECT_EQ(display().line(4), "x");
  EXPECT_EQ(screen().cursorRow(), 5);
}

// The third argument is false here, so Enter ends the input without moving the cursor: three
// letters from column 1 leave it at column 4.
TEST_F(InputLineTest, WithoutNewLineAfterTheCursorStaysAtTheEnd) {
  screen().clearScreen();
  keys().type("abc\r");
  const InputKind kinds[] = {InputKind::text};
  keyboard().inputLine("", false, false, kinds);
  EXPECT_EQ(screen().cursorRow(), 1);
  EXPECT_EQ(screen().cursorColumn(), 4);
}

// Starting on row 23, the first Enter still moves down to row 24 without scrolling, which is why
// four new lines give only three scrolls.
TEST_F(InputLineTest, RejectionAtTheBottomOfTheWindowScrolls) {
  screen().clearScreen();
  screen().moveCursor(23, 37);
  keys().type("abc\r");
  keys().type("8\r");
  EXPECT_EQ(keyboard().inputReal(""), 8.0F);
  // The rows keep their order while the window scrolls under them: the new
  // lines before and after "Redo from start" and the one after the accepted
  // line each scrolled, moving the rejected line from row 23 to row 20.
  EXPECT_EQ(display().text(20, 37, 3), "abc");
  EXPECT_EQ(display().line(21), "");
  EXPECT_EQ(display().line(22), "Redo from start");
  EXPECT_EQ(display().line(23), "8");
  EXPECT_EQ(display().line(24), "");
  EXPECT_EQ(screen().cursorRow(), 24);
  EXPECT_EQ(screen().cursorColumn(), 1);
}

// The report follows the typed text directly on the same row. The program ends with exit code 0,
// and the extra k answers the closing prompt, which waits for a key before run can return.
TEST_F(InputLineTest, BreakKeysEndTheProgramWithTheBreakReport) {
  struct Case {
    const char* name;
    void (*script)(ScriptedKeys&);
  } cases[] = {
      {"Ctrl+C", [](ScriptedKeys& k) { k.type("12\x03"); }},
      {"Ctrl+Break", [](ScriptedKeys& k) { k.type("12").ctrlBreak(1.0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestMachine m;
    c.script(m.machine.keys);
    m.machine.keys.type("k", 1.0);  // for "Hit any key to return to system"
    const int exitCode = m.run([](Console& console) {
      console.screen.clearScreen();
      console.keyboard.inputReal("");
    });
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(m.line(1), "12*Break*");
  }
}

// The sleep is cut short at the break: the clock stands at one second's worth of ticks, not three.
// The break itself stays pending, and the next input still writes its prompt before ProgramEnd is
// thrown.
TEST_F(InputLineTest, BreakDuringThePauseEndsTheProgramAtTheNextInput) {
  keys().ctrlBreak(1.0);
  t.console.clock.sleepSeconds(3);
  EXPECT_EQ(t.machine.clock.now(), kPitClockHz);
  try {
    keyboard().inputText("Play Again(y/n):");
    FAIL() << "the pending break was not acted on";
  } catch (const ProgramEnd& end) {
    EXPECT_EQ(end.cause, ProgramEnd::Cause::breakKey);
  }
  EXPECT_EQ(display().line(1), "Play Again(y/n):");
}

// After ab the tab fills columns 3 to 8 with six blanks and c goes to column 9, where the
// backspace removes it again. The line feed adds nothing, and d takes the place of c.
TEST_F(InputLineTest, RedirectedInputIsReadByteByByte) {
  TestMachine m({.stdinConsole = false});
  m.machine.keys.type("ab\tc\x08\nd\r");
  EXPECT_EQ(m.console.keyboard.inputText(""), "ab      d");
}

// A last line without its carriage return is not handed over: ab is echoed, then error 62 ends the
// program. In the second part the first call takes abc, the second runs out after 12, and run
// returns the error number as exit code.
TEST_F(InputLineTest, EndOfRedirectedInputIsInputPastEndOfFile) {
  TestMachine m({.stdinConsole = false});
  m.machine.keys.type("ab");
  m.console.screen.clearScreen();
  m.console.screen.moveCursor(4, 1);
  try {
    m.console.keyboard.inputText("");
    FAIL() << "the end of input did not end the program";
  } catch (const ProgramEnd& end) {
    EXPECT_EQ(end.cause, ProgramEnd::Cause::numberedError);
    EXPECT_EQ(end.errorNumber, 62);
  }
  EXPECT_EQ(m.line(4), "ab");

  TestMachine whole({.stdinConsole = false});
  whole.machine.keys.type("abc\r12");
  EXPECT_EQ(whole.run([](Console& console) {
    console.keyboard.inputText("");
    console.keyboard.inputText("");
  }),
            62);
}

// Two presses of code 29 follow the letters, yet the cursor must end at column 4, right behind
// abc. The exception is swallowed because only the cursor matters here.
TEST_F(InputLineTest, EndOfRedirectedInputLeavesTheCursorAtTheEndOfTheText) {
  TestMachine m({.stdinConsole = false});
  m.machine.keys.press({KeyPress::character('a'), KeyPress::character('b'), KeyPress::character('c'),
                        KeyPress::character(29), KeyPress::character(29)});
  try {
    m.console.keyboard.inputText("");
  } catch (const ProgramEnd&) {
  }
  EXPECT_EQ(m.console.screen.cursorRow(), 1);
  EXPECT_EQ(m.console.screen.cursorColumn(), 4);
}

}  // namespace
}  // namespace torva

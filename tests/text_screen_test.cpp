// The text screen's print rules, read back from the display cell by cell.

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <string>

#include "support/TestMachine.h"

namespace torva {
namespace {

class TextScreenTest : public ::testing::Test {
 protected:
  TextScreen& screen() { return t.console.screen; }
  MemoryDisplay& display() { return t.machine.display; }
  void at(int row, int column) { screen().moveCursor(row, column); }
  void expectCursor(int row, int column) {
    EXPECT_EQ(screen().cursorRow(), row);
    EXPECT_EQ(screen().cursorColumn(), column);
  }
  // Fills every cell with a marker so untouched cells can be told apart.
  void fillWith(char marker) {
    auto& cells = screen().screenCells();
    for (std::size_t i = 0; i < cells.size(); i += 2) {
      cells[i] = static_cast<std::uint8_t>(marker);
      cells[i + 1] = 0x1E;
    }
  }
  int errorOf(const std::function<void()>& operation) {
    try {
      operation();
    } catch (const ProgramEnd& end) {
      return end.cause == ProgramEnd::Cause::numberedError ? numberOf(end.errorNumber) : -1;
    }
    return 0;
  }

  TestMachine t;
};

TEST_F(TextScreenTest, FullRowWrapsOnlyWhenTheNextCharacterArrives) {
  screen().clearScreen();
  at(3, 80);
  screen().putChar('A');
  expectCursor(3, 81);
  screen().putChar('B');
  EXPECT_EQ(display().charAt(3, 80), 'A');
  EXPECT_EQ(display().charAt(4, 1), 'B');
  expectCursor(4, 2);
}

TEST_F(TextScreenTest, ItemThatDoesNotFitStartsOnTheNextRow) {
  struct Case {
    int column;
    std::string item;
    bool number;
    int expectRow;     // where the item's first byte lands
    int expectColumn;
  } cases[] = {
      {71, std::string(10, 'x'), false, 5, 71},
      {71, std::string(11, 'x'), false, 6, 1},
      {78, "5", true, 5, 78},   // blank, digit, blank fill 78 to 80
      {79, "5", true, 6, 1},    // the trailing blank counts
      {1, std::string(100, 'x'), false, 5, 1},
      {2, std::string(100, 'x'), false, 6, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item.size());
    screen().clearScreen();
    at(5, c.column);
    if (c.number) {
      screen().printNumber(static_cast<std::int16_t>(5), false);
    } else {
      screen().printString(c.item, false);
    }
    const char first = c.number ? ' ' : 'x';
    EXPECT_EQ(display().charAt(c.expectRow, c.expectColumn), first);
    if (c.expectRow == 6 && c.column > 1) {
      EXPECT_EQ(display().charAt(5, c.column), ' ');
    }
  }
  // The 100 bytes from column 1 fill row 5 and continue on row 6.
  EXPECT_EQ(display().text(6, 1, 21), std::string(21, 'x'));
}

TEST_F(TextScreenTest, EmptyStringIsABareNewLineOrNothing) {
  screen().clearScreen();
  at(7, 81 - 1);
  screen().putChar('z');  // column 81 pending
  screen().printString("", false);
  expectCursor(7, 81);
  screen().printString("", true);
  expectCursor(8, 1);
}

TEST_F(TextScreenTest, NewLineAtTheWindowBottomScrollsRowsTwoToTwentyFour) {
  for (int fromRow : {24, 25}) {
    SCOPED_TRACE(fromRow);
    fillWith('.');
    for (int row = 1; row <= 25; ++row) screen().screenCells()[cellOffset(row, 1)] = static_cast<std::uint8_t>('A' + row - 1);
    screen().setColor(15);
    at(fromRow, 10);
    screen().newLine();
    expectCursor(24, 1);
    EXPECT_EQ(display().charAt(1, 1), 'B');  // old row 1 is lost
    EXPECT_EQ(display().charAt(23, 1), 'X');  // old row 24
    EXPECT_EQ(display().text(24, 1, 80), std::string(80, ' '));
    EXPECT_EQ(display().attributeAt(24, 80), 15);
    EXPECT_EQ(display().charAt(25, 1), 'Y');  // row 25 stays
    EXPECT_EQ(display().attributeAt(25, 1), 0x1E);
  }
}

TEST_F(TextScreenTest, NewLineKeepsTheRestOfTheRowAndMovesOnceFromColumn81) {
  fillWith('#');
  at(10, 75);
  screen().printString("abcdef", false);
  expectCursor(10, 81);
  screen().newLine();
  expectCursor(11, 1);
  at(12, 1);
  screen().printString("hi", true);
  EXPECT_EQ(display().text(12, 1, 4), "hi##");
}

TEST_F(TextScreenTest, MoveCursorWithTheRowAloneKeepsAPendingColumn81) {
  screen().clearScreen();
  at(3, 80);
  screen().putChar('a');
  screen().moveCursor(10);
  expectCursor(10, 81);
  screen().putChar('b');
  EXPECT_EQ(display().charAt(11, 1), 'b');
}

TEST_F(TextScreenTest, OutOfRangeArgumentsRaiseError5AndChangeNothing) {
  screen().clearScreen();
  screen().setColor(14);
  at(6, 7);
  const ScreenCells before = display().cells();
  const std::pair<const char*, std::function<void()>> cases[] = {
      {"moveCursor(0, 5)", [&] { screen().moveCursor(0, 5); }},
      {"moveCursor(26, 1)", [&] { screen().moveCursor(26, 1); }},
      {"moveCursor(5, 0)", [&] { screen().moveCursor(5, 0); }},
      {"moveCursor(5, 81)", [&] { screen().moveCursor(5, 81); }},
      {"moveCursor(256)", [&] { screen().moveCursor(256); }},
      {"moveCursor(-1)", [&] { screen().moveCursor(-1); }},
      {"setColor(32)", [&] { screen().setColor(32); }},
      {"setColor(-1)", [&] { screen().setColor(-1); }},
  };
  for (const auto& [what, operation] : cases) {
    SCOPED_TRACE(what);
    EXPECT_EQ(errorOf(operation), 5);
    expectCursor(6, 7);
    EXPECT_EQ(screen().foreground(), 14);
    EXPECT_EQ(display().cells(), before);
  }
}

TEST_F(TextScreenTest, Row25IsRefusedOnlyWhileTheKeyLineIsShown) {
  screen().clearScreen();
  EXPECT_EQ(errorOf([&] { screen().moveCursor(25, 1); }), 0);
  screen().toggleKeyLine();
  EXPECT_EQ(errorOf([&] { screen().moveCursor(25, 1); }), 5);
  EXPECT_EQ(errorOf([&] { screen().moveCursor(25); }), 5);
}

TEST_F(TextScreenTest, TabToColumnWritesBlanksUpToTheTarget) {
  struct Case {
    int from;
    int n;
    int expectRow;
    int expectColumn;
    int blanks;
  } cases[] = {
      {1, 20, 5, 20, 19}, {20, 20, 5, 20, 0}, {25, 20, 6, 20, 19},
      {1, 0, 5, 1, 0},    {1, 1, 5, 1, 0},    {1, 100, 5, 20, 19},
      {5, -3, 6, 1, 0},   {81, 20, 6, 20, 19}, {81, 80, 6, 80, 79},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "from " << c.from << " n " << c.n);
    fillWith('#');
    screen().setColor(11);
    if (c.from == 81) {  // a full row, pending
      at(5, 80);
      screen().putChar('#');
    } else {
      at(5, c.from);
    }
    screen().tabToColumn(c.n);
    expectCursor(c.expectRow, c.expectColumn);
    if (c.blanks > 0) {
      EXPECT_EQ(display().text(c.expectRow, 1, c.blanks), std::string(static_cast<std::size_t>(c.blanks), ' '));
      // The blanks take the current attribute.
      EXPECT_EQ(display().attributeAt(c.expectRow, 1), 11);
      EXPECT_EQ(display().attributeAt(c.expectRow, c.blanks), 11);
    }
    EXPECT_EQ(display().charAt(c.expectRow, c.expectColumn), '#');
  }
}

TEST_F(TextScreenTest, ClearScreenBlanksEveryCellInTheCurrentColour) {
  fillWith('#');
  screen().setColor(15);
  at(9, 80);
  screen().putChar('q');
  screen().clearScreen();
  for (int row = 1; row <= 25; ++row) {
    for (int column = 1; column <= 80; ++column) {
      ASSERT_EQ(display().charAt(row, column), ' ');
      ASSERT_EQ(display().attributeAt(row, column), 15);
    }
  }
  expectCursor(1, 1);
}

TEST_F(TextScreenTest, AttributeCarriesBackgroundAndBlink) {
  const std::pair<int, int> cases[] = {{7, 0x07}, {15, 0x0F}, {0, 0x00}, {16, 0x80}, {20, 0x84}, {31, 0x8F}};
  for (const auto& [colour, attribute] : cases) {
    screen().setColor(colour);
    EXPECT_EQ(screen().attribute(), attribute) << colour;
  }
}

TEST_F(TextScreenTest, KeyLineShowsTheTenNumbersAndSurvivesClearScreen) {
  screen().setColor(10);
  screen().clearScreen();
  at(4, 4);
  screen().toggleKeyLine();
  expectCursor(4, 4);
  std::string expected;
  for (int k = 1; k <= 10; ++k) {
    std::string entry = std::to_string(k);
    entry.resize(8, ' ');
    expected += entry;
  }
  EXPECT_EQ(display().text(25, 1, 80), expected);
  screen().setColor(12);
  screen().clearScreen();
  EXPECT_EQ(display().text(25, 1, 80), expected);
  EXPECT_EQ(display().attributeAt(25, 1), 12);
  screen().toggleKeyLine();
  EXPECT_EQ(display().text(25, 1, 80), std::string(80, ' '));
}

TEST_F(TextScreenTest, TextOverAnImageChangesOnlyTheCellsItWrites) {
  fillWith('%');
  at(14, 31);
  screen().setColor(15);
  screen().printString("-1 WILL QUIT", true);
  EXPECT_EQ(display().text(14, 29, 15), "%%-1 WILL QUIT%");
  EXPECT_EQ(display().attributeAt(14, 30), 0x1E);
  EXPECT_EQ(display().attributeAt(14, 31), 15);
  expectCursor(15, 1);
}

TEST_F(TextScreenTest, EveryOperationIsOnTheDisplayWhenItReturns) {
  const long before = display().presents();
  screen().clearScreen();
  screen().printString("abc", false);
  EXPECT_EQ(display().presents(), before + 2);
  EXPECT_EQ(display().text(1, 1, 3), "abc");
  EXPECT_EQ(display().cursorColumn(), 4);
  EXPECT_EQ(display().cursorShape(), CursorShape::hidden);
  {
    TextScreen::Update gathered(screen());
    screen().putChar('d');
    screen().putChar('e');
  }
  EXPECT_EQ(display().presents(), before + 3);
  EXPECT_EQ(display().text(1, 1, 5), "abcde");
}

TEST_F(TextScreenTest, PendingColumn81ShowsAtColumn80) {
  screen().clearScreen();
  at(2, 80);
  screen().putChar('x');
  EXPECT_EQ(screen().cursorColumn(), 81);
  EXPECT_EQ(display().cursorColumn(), 80);
}

TEST_F(TextScreenTest, ConsoleTextScrollsTheWholeScreenAtTheBottom) {
  fillWith('.');
  screen().setColor(7);
  at(25, 1);
  screen().writeConsoleText("ab\r\ncd");
  EXPECT_EQ(display().text(24, 1, 3), "ab.");
  EXPECT_EQ(display().text(25, 1, 3), "cd ");
  expectCursor(25, 3);
}

TEST_F(TextScreenTest, EndStepShowsTheCursorAndSwitchesTheKeyLineOff) {
  screen().clearScreen();
  screen().toggleKeyLine();
  screen().endStep();
  EXPECT_FALSE(screen().keyLineShown());
  EXPECT_EQ(display().text(25, 1, 80), std::string(80, ' '));
  EXPECT_EQ(display().cursorShape(), CursorShape::original);
}

TEST_F(TextScreenTest, EndStepLeavesAnUntouchedDisplayAlone) {
  // No screen operation has run: the end step neither draws nor shows anything.
  screen().endStep();
  EXPECT_EQ(display().presents(), 0);
}

TEST(RedirectedTextScreen, PrintedTextGoesToStandardOutputWithCrLf) {
  TestMachine t({.stdinConsole = true, .stdoutConsole = false});
  TextScreen& screen = t.console.screen;
  screen.clearScreen();
  screen.setColor(15);
  screen.moveCursor(14, 31);
  screen.printString("-1 WILL QUIT", true);
  screen.printNumber(static_cast<std::int16_t>(3), false);
  screen.printNumber(-2.5f, true);
  screen.printString(std::string(77, 'x'), false);
  screen.printString("yyyy", false);  // does not fit on the stream's row
  screen.tabToColumn(10);
  screen.tabToColumn(3);  // the stream is past column 3: a new line first
  EXPECT_EQ(t.machine.process.standardOutput(),
            "-1 WILL QUIT\r\n 3 -2.5 \r\n" + std::string(77, 'x') + "\r\nyyyy     \r\n  ");
  // The grid is untouched by printing but still follows the cursor moves.
  EXPECT_EQ(t.line(14), "");
  EXPECT_EQ(screen.cursorRow(), 14);
  EXPECT_EQ(screen.cursorColumn(), 31);
}

// Every end of a line goes to a redirected standard output as CR LF: the
// line input's, and the ones around "Redo from start"; the texts typed and
// the messages stay on the grid, which the new lines leave alone.
TEST(RedirectedTextScreen, TheLineInputsNewLinesGoToStandardOutput) {
  struct Case {
    const char* typed;   // lines, each ended by Enter
    const char* output;  // standard output after the accepted line
  };
  const Case cases[] = {
      {"5\r", "\r\n"},
      {"abc\r7\r", "\r\n\r\n\r\n\r\n"},       // its end, two around the retry, the retry's end
      {"1e39\r7\r", "\r\n\r\n\r\n\r\n\r\n"},  // and one before "Overflow"
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    TestMachine t({.stdinConsole = true, .stdoutConsole = false});
    t.console.screen.clearScreen();
    t.console.screen.moveCursor(4, 1);
    t.machine.keys.type(c.typed);
    t.console.keyboard.inputReal("");
    EXPECT_EQ(t.machine.process.standardOutput(), c.output);
    EXPECT_EQ(t.console.screen.cursorRow(), 4);
  }
}

// The game's first screen with both streams redirected: three empty lines
// printed, the sound question's answer, then the playfield's first text.
TEST(RedirectedTextScreen, TheSoundAnswerEndsItsLineInTheFile) {
  TestMachine t({.stdinConsole = false, .stdoutConsole = false});
  TextScreen& screen = t.console.screen;
  t.machine.keys.type("n\r");
  screen.clearScreen();
  for (int i = 0; i < 3; ++i) screen.printString("", true);
  t.console.keyboard.inputText("Do You Want Sound?(Y/n)");
  screen.moveCursor(14, 31);
  screen.printString("-1 WILL QUIT", true);
  EXPECT_EQ(t.machine.process.standardOutput(), "\r\n\r\n\r\n\r\n-1 WILL QUIT\r\n");
}

// Operations hand every change to the display and leave the drawing to the
// wait that follows; an update that asks for it (a loaded picture, which
// the game may follow with no wait) has the display draw at once, after its
// present, when the outermost update closes.
TEST_F(TextScreenTest, OnlyAnUpdateThatAsksForItFlushesTheDisplay) {
  screen().clearScreen();
  screen().printString("abc", true);
  EXPECT_EQ(display().flushes(), 0);
  const long presents = display().presents();
  {
    TextScreen::Update outer(screen());
    {
      TextScreen::Update picture(screen(), TextScreen::Update::Shown::atOnce);
      screen().screenCells()[cellOffset(1, 1)] = 'P';
    }
    EXPECT_EQ(display().flushes(), 0);
    EXPECT_EQ(display().presents(), presents);
  }
  EXPECT_EQ(display().flushes(), 1);
  EXPECT_EQ(display().presents(), presents + 1);
  EXPECT_EQ(display().charAt(1, 1), 'P');
  screen().putChar('d');
  EXPECT_EQ(display().flushes(), 1);
}

// A display whose present fails once, as an allocation does when memory is
// short.
class FailingDisplay : public DisplayDevice {
 public:
  explicit FailingDisplay(DisplayDevice& shown) : shown_(shown) {}
  std::string_view name() const override { return "failing display"; }
  void present(const ScreenFrame& frame) override {
    if (failNext_) {
      failNext_ = false;
      throw std::bad_alloc();
    }
    shown_.present(frame);
  }
  void ringBell() override { shown_.ringBell(); }
  void failNextPresent() { failNext_ = true; }

 private:
  DisplayDevice& shown_;
  bool failNext_ = false;
};

// A present that fails ends the program through its end, never on the spot:
// as the out-of-memory error in a plain operation, and giving way to the
// error already on its way in an operation that a report left.
TEST(TextScreenPresent, AFailingDisplayEndsTheProgramThroughItsEnd) {
  struct Case {
    const char* name;
    std::function<void(Console&)> operation;
    int status;
    const char* report;
  };
  const Case cases[] = {
      {"a plain operation", [](Console& c) { c.screen.printString("HIGH", true); }, 14, "Out of string space"},
      {"a picture cut short", [](Console& c) { c.images.loadScreenImage("SHORT.DSC"); }, 54, "Bad file mode"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualPlatform machine;
    FailingDisplay display(machine.display);
    Platform platform{machine.clock, machine.keys, display, machine.speaker, machine.files, machine.process};
    machine.files.add("SHORT.DSC", std::string("\xFD\x00\xB8\x00\x00\xA0\x0F", 7) + "ab");
    machine.keys.type("q", 1.0);  // the key prompt after the report
    Console console(platform);
    const int status = run(console, [&](Console& game) {
      game.screen.clearScreen();
      display.failNextPresent();
      c.operation(game);
    });
    EXPECT_EQ(status, c.status);
    bool reported = false;
    for (int row = 1; row <= kScreenRows; ++row) {
      reported = reported || machine.display.line(row).find(c.report) != std::string::npos;
    }
    EXPECT_TRUE(reported) << "no \"" << c.report << "\" on the screen";
  }
}

}  // namespace
}  // namespace torva

// Every end of the program: the report's bytes on the screen and in a
// redirected standard output, the key prompt, the exit statuses, the break
// report, signals, and the end sequence run once.

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/TestMachine.h"

namespace torva {
namespace {

// The end that `raise` comes to.
ProgramEnd endOf(const std::function<void()>& raise) {
  try {
    raise();
  } catch (const ProgramEnd& end) {
    return end;
  }
  ADD_FAILURE() << "the call returned";
  return {};
}

// Every row of the display, for looking for a text anywhere on it.
std::string wholeScreen(const TestMachine& t) {
  std::string all;
  for (int row = 1; row <= kScreenRows; ++row) all += t.line(row) + "\n";
  return all;
}

// The screen as the game leaves it just before the error: the sound question
// on row 4 and the cursor at the start of row 5.
void soundQuestionShown(TestMachine& t) {
  TextScreen& screen = t.console.screen;
  screen.clearScreen();
  screen.setColor(15);
  for (int i = 0; i < 3; ++i) screen.printString("", true);
  screen.printString("Do You Want Sound?(Y/n)", true);
}

// A numbered error as a service raises it.
ProgramEnd fatalError(const FatalErrorReport& report, int number) {
  return endOf([&] { report.reportFatalError(ErrorNumber{static_cast<std::uint16_t>(number)}); });
}

struct ReportCase {
  const char* name;
  std::function<ProgramEnd(const FatalErrorReport&)> end;
  std::string message;  // the report's line between the two new lines
  bool prompts;
};

std::vector<ReportCase> reportCases() {
  return {
      {"numbered error", [](const FatalErrorReport& r) { return fatalError(r, 53); },
       "File not found in module TORVA    at address 0001:0007", true},
      {"number without a text", [](const FatalErrorReport& r) { return fatalError(r, 100); },
       "Unprintable error in module TORVA    at address 0001:0007", true},
      {"start-up error",
       [](const FatalErrorReport& r) { return ProgramEnd::system(SystemError::outOfMemoryAtStart, r.errorLocation()); },
       "Out of memory", false},
      {"start-up error of a device",
       [](const FatalErrorReport& r) {
         return ProgramEnd::system(SystemError::runtimeInitialization, r.errorLocation());
       },
       "Error during run-time initialization", false},
  };
}

TEST(FatalErrorReportTest, ReportOnTheConsoleIsWrittenAtTheCursorBelowTheScreen) {
  for (const ReportCase& c : reportCases()) {
    SCOPED_TRACE(c.name);
    TestMachine t;
    if (c.prompts) t.machine.keys.type("k");
    soundQuestionShown(t);
    t.console.report.atStatement(1, 7);
    const int code = t.console.ending.finish(c.end(t.console.report));

    EXPECT_EQ(t.line(4), "Do You Want Sound?(Y/n)");
    EXPECT_EQ(t.line(5), "");  // the report's first new line
    EXPECT_EQ(t.line(6), c.message);
    EXPECT_EQ(t.attributeAt(6, 1), 15);  // in the colour set last
    EXPECT_EQ(t.line(7), "");
    EXPECT_EQ(t.line(8), c.prompts ? "Hit any key to return to system" : "");
    EXPECT_EQ(t.machine.display.cursorRow(), c.prompts ? 9 : 7);
    EXPECT_EQ(t.machine.display.cursorColumn(), 1);
    EXPECT_TRUE(t.machine.keys.finished());
    EXPECT_TRUE(t.machine.process.standardOutput().empty());
    EXPECT_NE(code, 0);
  }
}

TEST(FatalErrorReportTest, ReportGoesIntoARedirectedStandardOutputWithoutAPrompt) {
  for (const ReportCase& c : reportCases()) {
    SCOPED_TRACE(c.name);
    TestMachine t({.stdinConsole = true, .stdoutConsole = false});
    t.console.screen.clearScreen();
    const auto before = t.machine.display.cells();
    t.console.report.atStatement(1, 7);
    t.console.ending.finish(c.end(t.console.report));
    EXPECT_EQ(t.machine.process.standardOutput(), "\r\n" + c.message + "\r\n");
    EXPECT_EQ(t.machine.display.cells(), before);
  }
}

TEST(FatalErrorReportTest, LocationIsFourUpperCaseHexDigitsEach) {
  TestMachine t({.stdinConsole = true, .stdoutConsole = false});
  t.console.report.atStatement(0xAB, 0x1F0C);
  t.console.ending.finish(fatalError(t.console.report, 5));
  EXPECT_EQ(t.machine.process.standardOutput(),
            "\r\nIllegal function call in module TORVA    at address 00AB:1F0C\r\n");
}

TEST(FatalErrorReportTest, KeyPromptOnlyWhenNeitherInputNorOutputIsRedirected) {
  struct Case {
    bool stdinConsole;
    bool stdoutConsole;
  } cases[] = {{true, true}, {true, false}, {false, true}, {false, false}};
  const std::function<ProgramEnd(const FatalErrorReport&)> ends[] = {
      [](const FatalErrorReport& r) { return fatalError(r, 53); },
      [](const FatalErrorReport& r) { return endOf([&] { r.reportBreak(); }); },
  };
  for (const Case& c : cases) {
    for (const auto& end : ends) {
      SCOPED_TRACE(testing::Message() << "stdin console " << c.stdinConsole << ", stdout console "
                                      << c.stdoutConsole);
      TestMachine t({.stdinConsole = c.stdinConsole, .stdoutConsole = c.stdoutConsole});
      const bool prompts = c.stdinConsole && c.stdoutConsole;
      if (prompts) t.machine.keys.type("k");
      t.console.screen.clearScreen();
      // Without a prompt nothing may wait: the virtual clock stalls if it does.
      t.console.ending.finish(end(t.console.report));
      const std::string shown = wholeScreen(t) + t.machine.process.standardOutput();
      EXPECT_EQ(shown.find("Hit any key to return to system") != std::string::npos, prompts);
      EXPECT_TRUE(t.machine.keys.finished());
    }
  }
}

TEST(FatalErrorReportTest, KeysTypedBeforeThePromptDoNotEndTheWait) {
  TestMachine t;
  bool filesClosedAtPrompt = false;
  t.machine.files.add("TITLE.DSC", "data");
  t.machine.keys.ctrlBreak().type("abc");
  t.machine.keys.then([&] { filesClosedAtPrompt = t.machine.files.openCount() == 0; }, 0.5);
  t.machine.keys.type("q", 0.5);
  t.console.screen.clearScreen();
  // The keys and the break arrive while the game still runs, with a file open.
  t.machine.clock.advanceTo(t.machine.clock.now());
  ASSERT_TRUE(t.machine.keys.keyWaiting());
  ASSERT_EQ(t.machine.keys.stepsLeft(), 2u);
  ASSERT_EQ(t.machine.files.openForReading("TITLE.DSC").error, 0);

  const int code = t.console.ending.finish(fatalError(t.console.report, 53));
  EXPECT_EQ(code, 53);
  EXPECT_TRUE(t.machine.keys.finished());  // the wait lasted until "q"
  EXPECT_GE(t.machine.clock.now(), pitFromMilliseconds(1000));
  EXPECT_TRUE(filesClosedAtPrompt);
  // No key is echoed.
  EXPECT_EQ(wholeScreen(t), "\nFile not found in module TORVA    at address 0000:0000\n\n"
                            "Hit any key to return to system\n" + std::string(21, '\n'));
}

TEST(FatalErrorReportTest, SoundIsStoppedBeforeThePrompt) {
  TestMachine t;
  t.console.screen.clearScreen();
  t.console.speaker.playTone(250, 91.0f);  // five seconds, then more queued
  t.console.speaker.playTone(440, 91.0f);
  ASSERT_TRUE(t.machine.speaker.running());
  bool silentAtPrompt = false;
  t.machine.keys.then([&] {
    silentAtPrompt = !t.machine.speaker.running() && t.machine.speaker.changes().back().frequency == 0;
  }, 0.5);
  t.machine.keys.type("k", 0.5);
  EXPECT_EQ(t.console.ending.finish(fatalError(t.console.report, 53)), 53);
  EXPECT_TRUE(silentAtPrompt);
  // The queued tone never started.
  for (const auto& change : t.machine.speaker.changes()) EXPECT_NE(change.frequency, 440);
}

TEST(FatalErrorReportTest, ExitStatusNamesTheEnd) {
  struct Case {
    const char* name;
    std::function<ProgramEnd(const FatalErrorReport&)> end;
    int status;
  } cases[] = {
      {"orderly end", [](const FatalErrorReport& r) { return endOf([&] { r.endProgram(); }); }, 0},
      {"break key", [](const FatalErrorReport& r) { return endOf([&] { r.reportBreak(); }); }, 0},
      {"file not found", [](const FatalErrorReport& r) { return fatalError(r, 53); }, 53},
      {"bad file mode", [](const FatalErrorReport& r) { return fatalError(r, 54); }, 54},
      {"input past end", [](const FatalErrorReport& r) { return fatalError(r, 62); }, 62},
      {"unprintable 255", [](const FatalErrorReport& r) { return fatalError(r, 255); }, 255},
      {"beyond 255", [](const FatalErrorReport& r) { return fatalError(r, 256); }, 1},
      {"error number 0", [](const FatalErrorReport& r) { return fatalError(r, 0); }, 1},
      {"start-up error", [](const FatalErrorReport&) { return ProgramEnd::system(SystemError::outOfMemoryAtStart); },
       1},
      {"SIGTERM", [](const FatalErrorReport&) { return ProgramEnd::signal(SIGTERM); }, 128 + SIGTERM},
      {"SIGHUP", [](const FatalErrorReport&) { return ProgramEnd::signal(SIGHUP); }, 128 + SIGHUP},
      {"SIGQUIT", [](const FatalErrorReport&) { return ProgramEnd::signal(SIGQUIT); }, 128 + SIGQUIT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestMachine t({.stdinConsole = false, .stdoutConsole = true});
    EXPECT_EQ(t.console.ending.finish(c.end(t.console.report)), c.status);
  }
}

TEST(FatalErrorReportTest, BreakIsWrittenAtTheCursorAfterDroppingWaitingKeys) {
  TestMachine t;
  t.machine.keys.type("12");
  t.machine.keys.type("k", 1.0);
  t.console.screen.clearScreen();
  t.console.screen.moveCursor(9, 37);
  t.machine.clock.advanceTo(t.machine.clock.now());
  ASSERT_TRUE(t.machine.keys.keyWaiting());

  const int code = t.console.ending.finish(endOf([&] { t.console.report.reportBreak(); }));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(t.line(8), "");
  EXPECT_EQ(t.line(9), std::string(36, ' ') + "*Break*");
  EXPECT_EQ(t.line(10), "Hit any key to return to system");
  EXPECT_TRUE(t.machine.keys.finished());
  EXPECT_GE(t.machine.clock.now(), pitFromMilliseconds(1000));
}

TEST(FatalErrorReportTest, BreakGoesIntoARedirectedStandardOutput) {
  TestMachine t({.stdinConsole = true, .stdoutConsole = false});
  t.console.ending.finish(endOf([&] { t.console.report.reportBreak(); }));
  EXPECT_EQ(t.machine.process.standardOutput(), "*Break*");
}

TEST(FatalErrorReportTest, SignalEndsWithoutReportOrPrompt) {
  TestMachine t;
  soundQuestionShown(t);
  const auto before = t.machine.display.cells();
  t.console.report.checkTermination();  // nothing asked yet: returns
  t.machine.process.raise(SIGTERM);
  const ProgramEnd end = endOf([&] { t.console.report.checkTermination(); });
  ASSERT_EQ(end.cause, ProgramEnd::Cause::signal);
  EXPECT_EQ(t.console.ending.finish(end), 128 + SIGTERM);
  EXPECT_EQ(t.machine.display.cells(), before);
  EXPECT_EQ(t.machine.display.cursorShape(), CursorShape::original);
}

TEST(FatalErrorReportTest, SignalDuringTheKeyWaitEndsItAndKeepsTheErrorStatus) {
  for (const int signal : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    TestMachine t;
    t.machine.keys.then([&] { t.machine.process.raise(signal); }, 2.0);
    soundQuestionShown(t);
    const int code = t.console.ending.finish(fatalError(t.console.report, 53));
    EXPECT_EQ(code, 53);
    EXPECT_EQ(t.line(8), "Hit any key to return to system");
    // The final new line is left out once the terminal has hung up.
    EXPECT_EQ(t.machine.display.cursorRow(), signal == SIGHUP ? 8 : 9);
  }
}

TEST(FatalErrorReportTest, ErrorAfterASignalAsksForNoKey) {
  TestMachine t;
  soundQuestionShown(t);
  t.machine.process.raise(SIGTERM);  // not yet noticed when the error comes
  const int code = t.console.ending.finish(fatalError(t.console.report, 53));
  EXPECT_EQ(code, 53);
  EXPECT_EQ(t.line(6), "File not found in module TORVA    at address 0000:0000");
  EXPECT_EQ(wholeScreen(t).find("Hit any key"), std::string::npos);
}

TEST(FatalErrorReportTest, EndSequenceRunsOnce) {
  TestMachine t;
  t.machine.keys.type("k");
  t.console.screen.clearScreen();
  const int first = t.console.ending.finish(fatalError(t.console.report, 62));
  EXPECT_TRUE(t.console.ending.finished());
  const auto after = t.machine.display.cells();
  // A second end asks for no key (the clock would stall) and writes nothing.
  EXPECT_EQ(t.console.ending.finish(fatalError(t.console.report, 5)), first);
  EXPECT_EQ(t.machine.display.cells(), after);
  EXPECT_EQ(first, 62);
}

TEST(FatalErrorReportTest, EndStepShowsTheCursorAgainAndKeepsTheScreen) {
  TestMachine t;
  soundQuestionShown(t);
  EXPECT_EQ(t.machine.display.cursorShape(), CursorShape::hidden);
  t.machine.files.add("screen.dsc", "x");
  ASSERT_EQ(t.machine.files.openForReading("screen.dsc").error, 0);
  const auto before = t.machine.display.cells();
  EXPECT_EQ(t.console.ending.finish(endOf([&] { t.console.report.endProgram(); })), 0);
  EXPECT_EQ(t.machine.display.cells(), before);
  EXPECT_EQ(t.machine.display.cursorShape(), CursorShape::original);
  EXPECT_EQ(t.machine.files.openCount(), 0);
}

TEST(FatalErrorReportTest, TheRunReportsWhereItEnded) {
  struct Case {
    const char* name;
    void (*body)(Console&);
    int status;
    std::string output;
  } cases[] = {
      {"returns", [](Console&) {}, 0, ""},
      {"numbered error",
       [](Console& c) {
         c.report.atStatement(1, 11);
         c.report.reportFatalError(ErrorNumber::fileNotFound);
       },
       53,
       "\r\nFile not found in module TORVA    at address 0001:000B\r\n"},
      {"memory runs out",
       [](Console& c) {
         c.report.atStatement(2, 3);
         throw std::bad_alloc();
       },
       14, "\r\nOut of string space in module TORVA    at address 0002:0003\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestMachine t({.stdinConsole = true, .stdoutConsole = false});
    EXPECT_EQ(t.run(c.body), c.status);
    EXPECT_EQ(t.machine.process.standardOutput(), c.output);
    EXPECT_TRUE(t.console.ending.finished());
  }
}

// The cursor mark is hidden while the report and its prompt wait, however
// the line input was ended: Ctrl+C typed into it, or a break (Ctrl+Pause,
// SIGINT) noticed while the editor waited with its mark shown. The end step
// shows it again.
TEST(FatalErrorReportTest, CursorMarkIsHiddenWhileTheReportAndItsPromptWait) {
  struct Case {
    const char* name;
    void (*breakIt)(ScriptedKeys&);
  } cases[] = {
      {"Ctrl+C typed", [](ScriptedKeys& keys) { keys.type("\x03", 0.5); }},
      {"a break while the editor waits", [](ScriptedKeys& keys) { keys.ctrlBreak(0.5); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestMachine t;
    c.breakIt(t.machine.keys);
    std::optional<CursorShape> atPrompt;
    t.machine.keys.then([&] {
      if (wholeScreen(t).find("Hit any key to return to system") != std::string::npos) {
        atPrompt = t.machine.display.cursorShape();
      }
    }, 0.5);
    t.machine.keys.type("k", 0.5);
    const int code = t.run([](Console& console) {
      console.screen.clearScreen();
      console.keyboard.inputText("?");
    });
    EXPECT_EQ(code, 0);
    ASSERT_TRUE(atPrompt.has_value()) << wholeScreen(t);
    EXPECT_EQ(*atPrompt, CursorShape::hidden);
    EXPECT_EQ(t.machine.display.cursorShape(), CursorShape::original);
  }
}

// An exception of the program itself that nothing handles: the end
// sequence runs, nothing is written on the screen, the report waits for
// standard error (after the terminal is given back), and the status is one
// that no error number and no signal has.
TEST(FatalErrorReportTest, InternalFaultHasAStatusOfItsOwnAndReportsOnStandardError) {
  struct Case {
    const char* name;
    void (*body)(Console&);
    std::string report;
  } cases[] = {
      {"a standard exception",
       [](Console& c) {
         c.screen.clearScreen();
         c.screen.printString("before", true);
         throw std::logic_error("no such state");
       },
       "torva: internal error: no such state\n"},
      {"anything else",
       [](Console& c) {
         c.screen.clearScreen();
         c.screen.printString("before", true);
         throw 42;
       },
       "torva: internal error: an exception of unknown type\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestMachine t;
    t.machine.files.add("screen.dsc", "x");
    ASSERT_EQ(t.machine.files.openForReading("screen.dsc").error, 0);
    EXPECT_EQ(t.run(c.body), 125);
    EXPECT_EQ(t.machine.process.standardError(), c.report);
    EXPECT_EQ(wholeScreen(t), "before\n" + std::string(24, '\n'));
    EXPECT_EQ(t.machine.display.cursorShape(), CursorShape::original);
    EXPECT_EQ(t.machine.files.openCount(), 0);
  }
  EXPECT_EQ(errorMessage(ErrorNumber{125}), "Unprintable error");  // no error has the number
}

// Standard output redirected into something that stops taking bytes (a full
// disk, a closed pipe, a reader that stalls): the write fault of a device,
// error 25, whose report goes to standard error since standard output is
// the stream that failed.
TEST(FatalErrorReportTest, RedirectedOutputThatFailsIsADeviceFault) {
  struct Case {
    const char* name;
    std::size_t takes;       // bytes standard output takes before it fails
    std::string delivered;   // what it did take
    std::string location;    // the statement running at the fault
  } cases[] = {
      {"fails at once", 0, "", "0001:0001"},
      {"fails at a new line", 5, "first", "0001:0001"},
      {"fails later", 7, "first\r\n", "0001:0002"},
      {"fails at a tab", 14, "first\r\nsecond", "0001:0003"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestMachine t({.stdinConsole = true, .stdoutConsole = false});
    t.machine.process.failStandardOutputAfter(c.takes);
    const int code = t.run([](Console& console) {
      console.report.atStatement(1, 1);
      console.screen.printString("first", true);
      console.report.atStatement(1, 2);
      console.screen.printString("second", false);
      console.report.atStatement(1, 3);
      console.screen.tabToColumn(20);
      console.report.atStatement(1, 4);
      console.screen.printString("third", true);
    });
    EXPECT_EQ(code, 25);
    EXPECT_EQ(t.machine.process.standardOutput(), c.delivered);
    EXPECT_EQ(t.machine.process.standardError(),
              "\r\nDevice fault in module TORVA    at address " + c.location + "\r\n");
  }
}

TEST(FatalErrorReportTest, AReportThatStandardOutputCannotTakeGoesToStandardError) {
  const std::function<ProgramEnd(const FatalErrorReport&)> ends[] = {
      [](const FatalErrorReport& r) { return fatalError(r, 53); },
      [](const FatalErrorReport& r) { return endOf([&] { r.reportBreak(); }); },
  };
  const std::string reports[] = {"\r\nFile not found in module TORVA    at address 0000:0000\r\n", "*Break*"};
  for (int i = 0; i < 2; ++i) {
    TestMachine t({.stdinConsole = true, .stdoutConsole = false});
    t.machine.process.failStandardOutputAfter(0);
    t.console.ending.finish(ends[i](t.console.report));
    EXPECT_EQ(t.machine.process.standardOutput(), "");
    EXPECT_EQ(t.machine.process.standardError(), reports[i]);
  }
}

// The messages of the errors this program raises, as the error table words
// them, and a number the table has no message for.
TEST(FatalErrorReportTest, ErrorMessagesAreTheTablesWords) {
  struct Case {
    int number;
    const char* text;
  } cases[] = {{5, "Illegal function call"}, {25, "Device fault"},     {52, "Bad file name or number"},
               {53, "File not found"},        {54, "Bad file mode"},    {62, "Input past end of file"},
               {70, "Permission denied"},     {75, "Path/File access error"}, {1, "Unprintable error"},
               {77, "Unprintable error"},     {255, "Unprintable error"}};
  for (const Case& c : cases) {
    EXPECT_EQ(errorMessage(ErrorNumber{static_cast<std::uint16_t>(c.number)}), c.text) << c.number;
  }
}

}  // namespace
}  // namespace torva

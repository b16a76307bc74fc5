// A run on a machine from its start to its end: a start-up that fails, a
// machine that never becomes usable, a game that ends, a fault outside the
// game. Each comes to one end and one exit status, and the machine is taken
// down once, after the end sequence.

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>

#include "console/Console.h"
#include "console/Run.h"
#include "platform/virtual/VirtualPlatform.h"

namespace torva {
namespace {

// The deterministic machine with a start-up, a readiness and a shutdown
// that a test chooses and watches.
class WatchedMachine : public VirtualPlatform {
 public:
  using VirtualPlatform::VirtualPlatform;

  std::function<void()> onInit = [] {};
  std::function<bool()> usable = [] { return true; };

  void init() override { onInit(); }
  bool waitUntilUsable() override { return usable(); }
  void shutdown() override {
    ++shutdowns;
    cursorAtShutdown = display.cursorShape();
  }
  void holdLastScreen() override {
    ++holds;
    heldAfterEndStep = display.cursorShape() == CursorShape::original && shutdowns == 0;
  }

  int shutdowns = 0;
  CursorShape cursorAtShutdown = CursorShape::hidden;
  int holds = 0;
  bool heldAfterEndStep = false;
};

TEST(Run, AStartUpThatFailsIsReportedWithTheMessageAloneAfterTheShutdown) {
  struct Case {
    const char* name;
    std::function<void()> failure;
    std::string report;  // on standard output
    std::string cause;   // on standard error
  } cases[] = {
      {"no memory", [] { throw std::bad_alloc(); }, "\r\nOut of memory\r\n", ""},
      {"a device refused", [] { throw std::runtime_error("terminal: no such device"); },
       "\r\nError during run-time initialization\r\n", "torva: terminal: no such device\n"},
      {"something else", [] { throw 7; }, "\r\nError during run-time initialization\r\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WatchedMachine machine;
    machine.onInit = c.failure;
    bool played = false;
    // Without a prompt nothing may wait: the virtual clock stalls if it does.
    EXPECT_EQ(run(machine, [&](Console&) { played = true; }), 1);
    EXPECT_FALSE(played);
    EXPECT_EQ(machine.shutdowns, 1);
    EXPECT_EQ(machine.process.standardOutput(), c.report);
    EXPECT_EQ(machine.process.standardError(), c.cause);
    EXPECT_EQ(machine.display.presents(), 0);  // the screen was never touched
  }
}

TEST(Run, ASignalWhileTheMachineIsNotUsableEndsWithoutTheGame) {
  WatchedMachine machine;
  machine.usable = [&] {
    machine.process.raise(SIGTERM);
    return false;
  };
  bool played = false;
  EXPECT_EQ(run(machine, [&](Console&) { played = true; }), 128 + SIGTERM);
  EXPECT_FALSE(played);
  EXPECT_EQ(machine.shutdowns, 1);
  EXPECT_EQ(machine.process.standardOutput(), "");
  EXPECT_EQ(machine.display.presents(), 0);
}

TEST(Run, EveryEndOfTheGameRunsTheEndSequenceBeforeTheShutdown) {
  struct Case {
    const char* name;
    std::function<void(Console&)> game;
    int status;
  } cases[] = {
      {"orderly", [](Console& c) { c.report.endProgram(); }, 0},
      {"fatal error", [](Console& c) { c.report.reportFatalError(ErrorNumber::fileNotFound); }, 53},
      {"signal", [](Console& c) { c.report.checkTermination(); }, 128 + SIGHUP},
      {"internal fault", [](Console&) { throw std::logic_error("lost"); }, 125},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WatchedMachine machine({.stdinConsole = true, .stdoutConsole = false});
    if (c.status == 128 + SIGHUP) machine.process.raise(SIGHUP);
    const int status = run(machine, [&](Console& console) {
      console.screen.clearScreen();
      c.game(console);
    });
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(machine.shutdowns, 1);
    // The screen's end step had run: the cursor as the terminal had it.
    EXPECT_EQ(machine.cursorAtShutdown, CursorShape::original);
  }
}

TEST(Run, AMachineThatCannotBeHadSaysWhyWithItsOwnStatus) {
  WatchedMachine machine;
  machine.onInit = [] { throw MachineUnavailable("torva --window: there is no display", 3); };
  bool played = false;
  EXPECT_EQ(run(machine, [&](Console&) { played = true; }), 3);
  EXPECT_FALSE(played);
  EXPECT_EQ(machine.shutdowns, 1);
  EXPECT_EQ(machine.process.standardError(), "torva --window: there is no display\n");
  EXPECT_EQ(machine.process.standardOutput(), "");  // no report of the start-up's
}

// A machine whose screen goes with the program keeps the last one after an
// end that asked for no key; after the key prompt the player has seen it.
TEST(Run, TheLastScreenIsHeldAfterAnEndThatAskedForNoKey) {
  struct Case {
    const char* name;
    bool stdoutConsole;
    std::function<void(Console&)> game;
    int holds;
  } cases[] = {
      {"orderly", true, [](Console& c) { c.report.endProgram(); }, 1},
      {"error, with its key prompt", true, [](Console& c) { c.report.reportFatalError(ErrorNumber::fileNotFound); }, 0},
      {"break, with its key prompt", true, [](Console& c) { c.report.reportBreak(); }, 0},
      {"error, output redirected: no prompt", false,
       [](Console& c) { c.report.reportFatalError(ErrorNumber::fileNotFound); }, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WatchedMachine machine({.stdinConsole = true, .stdoutConsole = c.stdoutConsole});
    machine.keys.type("x", 1.0);  // the key for a prompt
    run(machine, [&](Console& console) {
      console.screen.clearScreen();
      c.game(console);
    });
    EXPECT_EQ(machine.holds, c.holds);
    if (c.holds > 0) {
      EXPECT_TRUE(machine.heldAfterEndStep);
    }
    EXPECT_EQ(machine.shutdowns, 1);
  }
}

TEST(Run, AFaultOutsideTheGameIsAnInternalFault) {
  WatchedMachine machine;
  machine.usable = []() -> bool { throw std::runtime_error("the display went away"); };
  EXPECT_EQ(run(machine, [](Console&) {}), 125);
  EXPECT_EQ(machine.shutdowns, 1);
  EXPECT_EQ(machine.process.standardError(), "torva: internal error: the display went away\n");
}

}  // namespace
}  // namespace torva

#include "console/EndSequence.h"

#include <csignal>
#include <cstdio>
#include <utility>

#include "console/Speaker.h"
#include "console/TextScreen.h"

namespace torva {
namespace {

constexpr std::string_view kModuleName = "TORVA   ";  // exactly 8 characters
constexpr std::string_view kNewLine = "\r\n";

std::string hex4(std::uint16_t value) {
  char text[5];
  std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(value));
  return text;
}

// The short pause before the key prompt: 200 x 1000 empty steps. The
// counter is volatile so that the steps are really counted.
void countPause() {
  volatile std::uint32_t steps = 0;
  for (int outer = 0; outer < 200; ++outer) {
    for (int inner = 0; inner < 1000; ++inner) steps = steps + 1;
  }
}

// Runs one step of the end sequence; an end raised inside it (a break seen
// while the sound stops) does not keep the later steps from running.
template <typename Step>
void endStep(Step step) {
  try {
    step();
  } catch (const ProgramEnd&) {
  }
}

// The report of an error: on a new line its message and, for a numbered
// error, where it happened.
std::string errorReport(const ProgramEnd& end) {
  const bool located = end.cause == ProgramEnd::Cause::numberedError;
  std::string text(kNewLine);
  text += located ? errorMessage(end.errorNumber) : systemErrorMessage(end.systemError);
  if (located) {
    text += " in ";
    text += "module ";
    text += kModuleName;
    text += " at address ";
    text += hex4(end.location.segment) + ":" + hex4(end.location.offset);
  }
  text += kNewLine;
  return text;
}

}  // namespace

std::string internalFaultReport(const ProgramEnd& end) { return "torva: internal error: " + end.message + "\n"; }

// The report goes to standard output: into the screen at the cursor on the
// console (the cursor mark hidden while the report and its prompt wait),
// into the file when standard output is redirected. What a lost standard
// output does not take goes to standard error at the end.
void EndSequence::writeStandardOutput(std::string_view bytes) {
  if (process_.stdoutIsConsole()) {
    TextScreen::Update update(screen_);
    screen_.setCursorShape(CursorShape::hidden);
    screen_.writeConsoleText(bytes);
  } else if (!process_.writeStdout(bytes)) {
    unwritten_ += bytes;
  }
}

// Waits for one new key, without echo. The keys and a Ctrl+Break typed before
// the prompt are dropped; a Ctrl+Break now counts as a key. A signal that asks
// the program to stop ends the wait too.
void EndSequence::waitForKey() {
  keys_.discardKeys();
  keys_.takeBreak();
  for (;;) {
    if (keys_.takeKey() || keys_.takeBreak()) return;
    if (process_.terminationRequest() != 0 || keys_.inputEnded()) return;
    clock_.waitUntil(kForever);
  }
}

int EndSequence::finish(const ProgramEnd& end) {
  if (exitCode_) return *exitCode_;
  exitCode_ = exitStatus(end);

  // The report, and whether the end sequence asks for a key: after a
  // numbered error and the break key, not after the system's own (start-up)
  // errors, a signal, a fault of the program itself or the orderly end.
  bool askForKey = false;
  switch (end.cause) {
    case ProgramEnd::Cause::orderly:
    case ProgramEnd::Cause::signal:
      break;
    case ProgramEnd::Cause::internalFault:
      process_.reportOnStandardError(internalFaultReport(end));
      break;
    case ProgramEnd::Cause::numberedError:
      writeStandardOutput(errorReport(end));
      // The error state 0 asks for no key.
      askForKey = end.errorNumber != ErrorNumber::none;
      break;
    case ProgramEnd::Cause::systemError: writeStandardOutput(errorReport(end)); break;
    case ProgramEnd::Cause::breakKey:
      keys_.discardKeys();
      writeStandardOutput("*Break*");
      askForKey = true;
      break;
  }

  endStep([&] { files_.closeAll(); });
  endStep([&] { speaker_.stopSound(); });
  // No prompt either once a signal has asked the program to stop.
  if (askForKey && process_.stdinIsConsole() && process_.stdoutIsConsole() && process_.terminationRequest() == 0) {
    writeStandardOutput(kNewLine);
    writeStandardOutput("Hit any key to return to system");
    countPause();
    waitForKey();
    keyPromptWaited_ = true;
    // After a hang-up there is no terminal left to write to.
    if (process_.terminationRequest() != SIGHUP) writeStandardOutput(kNewLine);
  }
  endStep([&] { screen_.endStep(); });
  if (!unwritten_.empty()) process_.reportOnStandardError(std::exchange(unwritten_, {}));
  return *exitCode_;
}

}  // namespace torva

#include "console/FatalErrorReport.h"

#include <csignal>
#include <cstdio>
#include <new>
#include <utility>

#include "console/Console.h"

namespace torva {
namespace {

struct NumberedError {
  int number;
  std::string_view text;
};

constexpr NumberedError kErrors[] = {
    {5, "Illegal function call"},   {6, "Overflow"},
    {7, "Out of memory"},           {13, "Type mismatch"},
    {14, "Out of string space"},    {24, "Device timeout"},
    {25, "Device fault"},           {27, "Out of paper"},
    {52, "Bad file name or number"}, {53, "File not found"},
    {54, "Bad file mode"},          {57, "Device I/O error"},
    {62, "Input past end of file"}, {64, "Bad file name"},
    {68, "Device unavailable"},     {70, "Permission denied"},
    {71, "Disk not ready"},         {72, "Disk-media error"},
    {75, "Path/File access error"}, {76, "Path not found"},
};

constexpr int kOutOfStringSpace = 14;

struct StartupFailure {
  std::string_view code;
  std::string_view text;
};

constexpr StartupFailure kStartupFailures[] = {
    {"R6000", "- stack overflow"},
    {"R6002", "- floating point not loaded"},
    {"R6003", "- integer divide by 0"},
};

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

}  // namespace

std::string_view errorMessage(int errorNumber) {
  for (const auto& error : kErrors) {
    if (error.number == errorNumber) return error.text;
  }
  return "Unprintable error";
}

std::string_view systemErrorMessage(SystemError error) {
  switch (error) {
    case SystemError::stringSpaceCorrupt: return "String space corrupt";
    case SystemError::outOfStackSpace: return "Out of stack space";
    case SystemError::memoryArena: return "DOS memory-arena error";
    case SystemError::farHeapCorrupt: return "Far heap corrupt";
    case SystemError::requiresNewerDos: return "Requires DOS 2.10 or later";
    case SystemError::runtimeInitialization: return "Error during run-time initialization";
    case SystemError::outOfMemoryAtStart: return "Out of memory";
  }
  return "Unprintable error";
}

bool systemErrorHasLocation(SystemError error) {
  return error == SystemError::stringSpaceCorrupt || error == SystemError::outOfStackSpace;
}

std::optional<std::string_view> startupFailureText(std::string_view code) {
  for (const auto& failure : kStartupFailures) {
    if (failure.code == code) return failure.text;
  }
  return std::nullopt;
}

ProgramEnd startupEnd(std::exception_ptr failure) {
  ProgramEnd end;
  end.cause = ProgramEnd::Cause::systemError;
  end.withLocation = false;
  try {
    if (failure) std::rethrow_exception(failure);
    end.message = systemErrorMessage(SystemError::runtimeInitialization);
  } catch (const ProgramEnd& chosen) {
    return chosen;
  } catch (const std::bad_alloc&) {
    end.message = systemErrorMessage(SystemError::outOfMemoryAtStart);
  } catch (...) {
    end.message = systemErrorMessage(SystemError::runtimeInitialization);
  }
  return end;
}

ProgramEnd internalFaultEnd(std::string_view what) {
  ProgramEnd end;
  end.cause = ProgramEnd::Cause::internalFault;
  end.message = what;
  end.withLocation = false;
  return end;
}

std::string internalFaultReport(const ProgramEnd& end) {
  return "torva: internal error: " + end.message + "\n";
}

int exitStatus(const ProgramEnd& end) {
  switch (end.cause) {
    case ProgramEnd::Cause::orderly:
    case ProgramEnd::Cause::breakKey:
      return 0;
    case ProgramEnd::Cause::numberedError:
      // An error must never look like success, nor be cut to another number.
      return end.errorNumber >= 1 && end.errorNumber <= 255 ? end.errorNumber : 1;
    case ProgramEnd::Cause::systemError:
      return 1;
    case ProgramEnd::Cause::signal:
      return end.signalNumber >= 1 && end.signalNumber <= 127 ? 128 + end.signalNumber : 1;
    case ProgramEnd::Cause::startupFailure:
      return 255;
    case ProgramEnd::Cause::internalFault:
      return kInternalFaultStatus;
  }
  return 1;
}

void FatalErrorReport::endProgram() const { throw ProgramEnd{}; }

void FatalErrorReport::reportFatalError(int errorNumber) const {
  ProgramEnd end;
  end.cause = ProgramEnd::Cause::numberedError;
  end.errorNumber = errorNumber;
  end.location = location_;
  throw end;
}

void FatalErrorReport::reportSystemError(std::string_view message, bool withLocation) const {
  ProgramEnd end;
  end.cause = ProgramEnd::Cause::systemError;
  end.message = message;
  end.withLocation = withLocation;
  end.location = location_;
  throw end;
}

void FatalErrorReport::reportSystemError(SystemError error) const {
  reportSystemError(systemErrorMessage(error), systemErrorHasLocation(error));
}

void FatalErrorReport::reportBreak() const {
  ProgramEnd end;
  end.cause = ProgramEnd::Cause::breakKey;
  throw end;
}

void FatalErrorReport::reportSignal(int signalNumber) const {
  ProgramEnd end;
  end.cause = ProgramEnd::Cause::signal;
  end.signalNumber = signalNumber;
  throw end;
}

void FatalErrorReport::reportStartupFailure(std::string_view code) const {
  ProgramEnd end;
  end.cause = ProgramEnd::Cause::startupFailure;
  end.message = code;
  end.withLocation = false;
  throw end;
}

void FatalErrorReport::checkTermination() const {
  if (const int signal = platform_.process.terminationRequest()) reportSignal(signal);
}

// The report goes to standard output: into the screen at the cursor on the
// console (the cursor mark hidden while the report and its prompt wait),
// into the file when standard output is redirected. What a lost standard
// output does not take goes to standard error at the end.
void FatalErrorReport::writeStandardOutput(Console& console, std::string_view bytes) {
  if (platform_.process.stdoutIsConsole()) {
    TextScreen::Update update(console.screen);
    console.screen.setCursorShape(CursorShape::hidden);
    console.screen.writeConsoleText(bytes);
  } else if (!platform_.process.writeStdout(bytes)) {
    unwritten_ += bytes;
  }
}

// Waits for one new key, without echo. The keys and a Ctrl+Break typed before
// the prompt are dropped; a Ctrl+Break now counts as a key. A signal that asks
// the program to stop ends the wait too.
void FatalErrorReport::waitForKey() const {
  KeyInputDevice& keys = platform_.keys;
  keys.discardKeys();
  keys.takeBreak();
  for (;;) {
    if (keys.takeKey() || keys.takeBreak()) return;
    if (platform_.process.terminationRequest() != 0 || keys.inputEnded()) return;
    platform_.clock.waitUntil(kForever);
  }
}

int FatalErrorReport::finish(Console& console, const ProgramEnd& end) {
  if (exitCode_) return *exitCode_;
  exitCode_ = exitStatus(end);

  // The report, and whether the end sequence asks for a key: after a
  // numbered error, an internal error and the break key, not after the
  // memory and start-up errors, a signal, a fault of the program itself or
  // the orderly end.
  bool askForKey = false;
  switch (end.cause) {
    case ProgramEnd::Cause::orderly:
    case ProgramEnd::Cause::signal:
      break;
    case ProgramEnd::Cause::internalFault:
      platform_.process.reportOnStandardError(internalFaultReport(end));
      break;
    case ProgramEnd::Cause::numberedError:
    case ProgramEnd::Cause::systemError: {
      const bool numbered = end.cause == ProgramEnd::Cause::numberedError;
      const bool located = numbered || end.withLocation;
      std::string text(kNewLine);
      text += numbered ? std::string(errorMessage(end.errorNumber)) : end.message;
      if (located) {
        text += " in ";
        text += "module ";
        text += kModuleName;
        text += " at address ";
        text += hex4(end.location.segment) + ":" + hex4(end.location.offset);
      }
      text += kNewLine;
      writeStandardOutput(console, text);
      // The error state 0 asks for no key.
      askForKey = located && !(numbered && end.errorNumber == 0);
      break;
    }
    case ProgramEnd::Cause::breakKey:
      platform_.keys.discardKeys();
      writeStandardOutput(console, "*Break*");
      askForKey = true;
      break;
    case ProgramEnd::Cause::startupFailure: {
      std::string text(kNewLine);
      text += "run-time error ";
      text += end.message;
      text += kNewLine;
      if (const auto failure = startupFailureText(end.message)) {
        text += *failure;
        text += kNewLine;
      }
      writeStandardOutput(console, text);
      break;
    }
  }

  // The end sequence.
  endStep([&] { platform_.files.closeAll(); });
  endStep([&] { console.speaker.stopSound(); });
  // No prompt either once a signal has asked the program to stop.
  if (askForKey && platform_.process.stdinIsConsole() && platform_.process.stdoutIsConsole() &&
      platform_.process.terminationRequest() == 0) {
    writeStandardOutput(console, kNewLine);
    writeStandardOutput(console, "Hit any key to return to system");
    countPause();
    waitForKey();
    // After a hang-up there is no terminal left to write to.
    if (platform_.process.terminationRequest() != SIGHUP) writeStandardOutput(console, kNewLine);
  }
  endStep([&] { console.screen.endStep(); });
  if (!unwritten_.empty()) platform_.process.reportOnStandardError(std::exchange(unwritten_, {}));
  // The hooks of the start-up are removed by the platform's shutdown, which
  // the entry point runs after this returns.
  return *exitCode_;
}

int runProgram(Console& console, void (*body)(Console&)) {
  ProgramEnd end;
  try {
    body(console);
  } catch (const ProgramEnd& caught) {
    end = caught;
  } catch (const std::bad_alloc&) {
    end.cause = ProgramEnd::Cause::numberedError;
    end.errorNumber = kOutOfStringSpace;
    end.location = console.report.errorLocation();
  } catch (const std::exception& fault) {
    end = internalFaultEnd(fault.what());
  } catch (...) {
    end = internalFaultEnd("an exception of unknown type");
  }
  return console.report.finish(console, end);
}

}  // namespace torva

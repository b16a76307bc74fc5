#include "console/FatalErrorReport.h"

#include <cstdio>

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

constexpr std::string_view kModuleName = "TORVA   ";  // exactly 8 characters

std::string hex4(std::uint16_t value) {
  char text[5];
  std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(value));
  return text;
}

}  // namespace

std::string_view errorMessage(int errorNumber) {
  for (const auto& error : kErrors) {
    if (error.number == errorNumber) return error.text;
  }
  return "Unprintable error";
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

void FatalErrorReport::checkTermination() const {
  if (const int signal = platform_.process.terminationRequest()) reportSignal(signal);
}

int FatalErrorReport::finish(Console& console, const ProgramEnd& end) {
  // The report goes to standard output: into the screen at the cursor on the
  // console, into the file when standard output is redirected.
  const auto write = [&](std::string_view bytes) {
    if (platform_.process.stdoutIsConsole()) {
      console.screen.writeConsoleText(bytes);
    } else {
      platform_.process.writeStdout(bytes);
    }
  };
  bool askForKey = false;
  int exitCode = 0;
  switch (end.cause) {
    case ProgramEnd::Cause::orderly:
      break;
    case ProgramEnd::Cause::numberedError:
    case ProgramEnd::Cause::systemError: {
      std::string text = "\r\n";
      const bool numbered = end.cause == ProgramEnd::Cause::numberedError;
      text += numbered ? std::string(errorMessage(end.errorNumber)) : end.message;
      if (numbered || end.withLocation) {
        text += " in module ";
        text += kModuleName;
        text += " at address " + hex4(end.location.segment) + ":" + hex4(end.location.offset);
      }
      text += "\r\n";
      write(text);
      askForKey = numbered || end.withLocation;
      // A failed run says so in its exit status: the error's number, or 1
      // for the system's own errors.
      exitCode = numbered ? (end.errorNumber & 0xFF) : 1;
      break;
    }
    case ProgramEnd::Cause::breakKey:
      platform_.keys.discardKeys();
      write("*Break*");
      askForKey = true;
      break;
    case ProgramEnd::Cause::signal:
      exitCode = 128 + end.signalNumber;
      break;
    case ProgramEnd::Cause::startupFailure:
      write("\r\nrun-time error " + end.message + "\r\n");
      exitCode = 255;
      break;
  }

  platform_.files.closeAll();
  console.speaker.stopSound();
  if (askForKey && platform_.process.stdinIsConsole() && platform_.process.stdoutIsConsole()) {
    write("\r\nHit any key to return to system");
    platform_.keys.discardKeys();
    while (!platform_.keys.takeKey()) {
      if (platform_.process.terminationRequest() || platform_.keys.inputEnded()) break;
      platform_.clock.waitUntil(kForever);
    }
    write("\r\n");
  }
  console.screen.endStep();
  return exitCode;
}

int runProgram(Console& console, void (*body)(Console&)) {
  ProgramEnd end;
  try {
    body(console);
  } catch (const ProgramEnd& caught) {
    end = caught;
  }
  return console.report.finish(console, end);
}

}  // namespace torva

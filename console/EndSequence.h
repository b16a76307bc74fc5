#pragma once
// The one end sequence of the program: the report of the end (written to
// standard output), the files closed, the sound stopped, the key prompt
// after an error or the break key, and the screen's end step. run() runs it
// once for whatever end the program came to.

#include <optional>
#include <string>
#include <string_view>

#include "console/ProgramEnd.h"
#include "platform/interface/Clock.h"
#include "platform/interface/FileSystem.h"
#include "platform/interface/KeyInput.h"
#include "platform/interface/Process.h"

namespace torva {

class TextScreen;
class Speaker;

// What a fault of the program itself says on standard error.
std::string internalFaultReport(const ProgramEnd& end);

class EndSequence {
 public:
  EndSequence(ProcessDevice& process, KeyInputDevice& keys, ClockDevice& clock, FileSystemDevice& files,
              TextScreen& screen, Speaker& speaker)
      : process_(process), keys_(keys), clock_(clock), files_(files), screen_(screen), speaker_(speaker) {}

  // Writes the report of `end`, runs the end sequence and returns the exit
  // code. It runs once: a later call does nothing and returns the same code.
  // The hooks of the start-up are removed afterwards, by the machine's
  // shutdown.
  int finish(const ProgramEnd& end);
  bool finished() const { return exitCode_.has_value(); }
  // Whether the end waited for a key at "Hit any key to return to system".
  bool keyPromptWaited() const { return keyPromptWaited_; }

 private:
  void writeStandardOutput(std::string_view bytes);
  void waitForKey();

  ProcessDevice& process_;
  KeyInputDevice& keys_;
  ClockDevice& clock_;
  FileSystemDevice& files_;
  TextScreen& screen_;
  Speaker& speaker_;
  std::optional<int> exitCode_;
  bool keyPromptWaited_ = false;
  std::string unwritten_;  // the report that a lost standard output did not take
};

}  // namespace torva

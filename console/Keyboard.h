#pragma once
// The keyboard service: the prompted line input with its line editor and
// conversion, key polling, and the break check.

#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/interface/Clock.h"
#include "platform/interface/KeyInput.h"
#include "platform/interface/Process.h"

namespace torva {

class TextScreen;
class FatalErrorReport;

enum class InputKind { text, real };
using InputValue = std::variant<std::string, float>;

class Keyboard {
 public:
  // The keys come from `keys`; `process` tells whether they are the bytes
  // of a redirected standard input.
  Keyboard(KeyInputDevice& keys, ClockDevice& clock, ProcessDevice& process, TextScreen& screen,
           FatalErrorReport& report);

  // Shows the prompt, edits a line and converts it into one value per
  // target; asks again with "Redo from start" until the line fits.
  std::vector<InputValue> inputLine(std::string_view prompt, bool questionMark,
                                    bool newLineAfter, std::span<const InputKind> targets);
  // The game's two forms: no question mark, a new line after, one target.
  std::string inputText(std::string_view prompt);
  float inputReal(std::string_view prompt);

  // What a poll of an empty console keyboard sleeps before it answers "":
  // a short nap, so that a polling loop does not spin, or, for a loop that
  // does nothing but poll, until a key (or a signal) comes, so that it does
  // not wake at all meanwhile.
  enum class PollNap { brief, untilKey };

  // A waiting key as a string of 0, 1 or 2 bytes (an extended key: 0, then
  // its scan code). With the console keyboard empty it naps as `nap` says
  // before answering ""; a redirected standard input waits for its next
  // byte and ends the program at its end.
  std::string pollKey(PollNap nap = PollNap::brief);

  // Acts on a pending Ctrl+Break: ends the program with the break report.
  void checkBreak();

  void ringBell();

  // The line editor alone: edits one line at the cursor and returns its text
  // when Enter is pressed, the output position left at the cursor's cell.
  std::string editLine();

 private:
  KeyInputDevice& keys_;
  ClockDevice& clock_;
  ProcessDevice& process_;
  TextScreen& screen_;
  FatalErrorReport& report_;
};

}  // namespace torva

#pragma once
// The screen frames of one whole scripted run of the game, recorded on the
// deterministic platform: every frame the console services presented, in
// order, and which of them were the screen when the program waited, flushed
// the display (a picture loaded) or ended: the moments at which a real
// display draws. Sound off, nine games (one with an out-of-range guess, one
// lost), the results table and the closing notice, with the game's own
// pictures.

#include <vector>

#include "platform/interface/Display.h"

namespace torva {

struct RecordedFrame {
  ScreenFrame frame;
  bool drawn = false;  // the screen at a wait, a flush or the end
};

// The run is recorded once per process; throws std::runtime_error when the
// pictures cannot be read or the run does not end in the orderly way.
const std::vector<RecordedFrame>& recordedWholeRun();

}  // namespace torva

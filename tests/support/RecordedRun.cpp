#include "support/RecordedRun.h"

#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include "game/GameFlow.h"
#include "game/GameState.h"
#include "support/TestMachine.h"

namespace torva {
namespace {

// Shows each frame on the in-memory display and keeps a copy.
class RecordingDisplay : public DisplayDevice {
 public:
  RecordingDisplay(DisplayDevice& shown, std::vector<RecordedFrame>& frames) : shown_(shown), frames_(frames) {}
  std::string_view name() const override { return "recording display"; }
  void present(const ScreenFrame& frame) override {
    frames_.push_back(RecordedFrame{frame});
    shown_.present(frame);
  }
  void flush() override {
    markDrawn(frames_);
    shown_.flush();
  }
  void ringBell() override { shown_.ringBell(); }

  static void markDrawn(std::vector<RecordedFrame>& frames) {
    if (!frames.empty()) frames.back().drawn = true;
  }

 private:
  DisplayDevice& shown_;
  std::vector<RecordedFrame>& frames_;
};

// The virtual clock, noting that the screen is drawn before each wait.
class RecordingClock : public ClockDevice {
 public:
  RecordingClock(ClockDevice& clock, std::vector<RecordedFrame>& frames) : clock_(clock), frames_(frames) {}
  std::string_view name() const override { return "recording clock"; }
  PitTime now() override { return clock_.now(); }
  TimeOfDay timeOfDay() override { return clock_.timeOfDay(); }
  void waitUntil(PitTime deadline) override {
    RecordingDisplay::markDrawn(frames_);
    clock_.waitUntil(deadline);
  }

 private:
  ClockDevice& clock_;
  std::vector<RecordedFrame>& frames_;
};

std::string readPicture(const std::string& name) {
  const std::string path = std::string(TORVA_PICTURES_DIR) + "/" + name;
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (!in || bytes.str().empty()) throw std::runtime_error("cannot read the picture " + name);
  return bytes.str();
}

// Wrong guesses of each game, before the hit; 9 loses the game. The third
// game also has one guess out of range, which is refused and not counted.
constexpr int kWrongGuesses[9] = {5, 6, 4, 7, 9, 6, 3, 6, 5};
constexpr int kGameWithRefusal = 3;
constexpr int kLostGame = 5;

// The guesses of a game that narrows the range the way a player does: the
// middle of what is left, and once `wrong` are spent, the number itself.
// Guesses that would hit too early are replaced by near misses.
std::vector<int> guessesFor(int drawn, int wrong) {
  std::vector<int> guesses;
  int low = 1, high = 100;
  while (static_cast<int>(guesses.size()) < wrong) {
    int guess = (low + high) / 2;
    if (guess == drawn || low > high) {
      // Near misses that stay in range and never repeat.
      const int k = static_cast<int>(guesses.size()) + 1;
      guess = drawn + k <= 100 ? drawn + k : drawn - k;
    } else if (guess < drawn) {
      low = guess + 1;
    } else {
      high = guess - 1;
    }
    guesses.push_back(guess);
  }
  if (wrong < 9) guesses.push_back(drawn);
  return guesses;
}

std::vector<RecordedFrame> record() {
  std::vector<RecordedFrame> frames;
  frames.reserve(2048);
  VirtualPlatform machine;
  RecordingDisplay display(machine.display, frames);
  RecordingClock clock(machine.clock, frames);
  Platform platform{clock, machine.keys, display, machine.speaker, machine.files, machine.process};
  machine.files.add("TITLE.DSC", readPicture("TITLE.DSC"));
  machine.files.add("SCREEN.DSC", readPicture("SCREEN.DSC"));
  machine.clock.setTimeOfDay({20, 15, 42, 37});

  GameState state;
  ScriptedKeys& keys = machine.keys;
  keys.type("n\r");
  for (int game = 1; game <= 9; ++game) {
    const int wrong = kWrongGuesses[game - 1];
    const int typed = wrong < 9 ? wrong + 1 : 9;
    auto guesses = std::make_shared<std::vector<int>>();
    for (int i = 0; i < typed; ++i) {
      keys.then([&state, &keys, guesses, wrong, i] {
        if (i == 0) *guesses = guessesFor(wholeNumber(state.drawnNumber), wrong);
        keys.typeNow(std::to_string((*guesses)[static_cast<std::size_t>(i)]) + "\r");
      });
      if (game == kGameWithRefusal && i == 1) keys.type("150\r");
    }
    // Past the three-second pause, so that the answer does not end it.
    keys.type("y\r", 3.5);
  }
  keys.type(" ");

  Console console(platform);
  const int exitCode = run(console, [&state](Console& c) { runGame(c, state); });
  if (exitCode != 0 || !keys.finished() || state.records[kLostGame].lostMark != "X") {
    throw std::runtime_error("the recorded run did not go as scripted");
  }
  RecordingDisplay::markDrawn(frames);  // the end draws the last
  return frames;
}

}  // namespace

const std::vector<RecordedFrame>& recordedWholeRun() {
  static const std::vector<RecordedFrame> frames = record();
  return frames;
}

}  // namespace torva

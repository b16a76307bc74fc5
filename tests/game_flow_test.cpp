// Whole runs of the game on the deterministic platform, read back from the
// screen cell by cell.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/GameFlow.h"
#include "game/GameState.h"
#include "support/TestMachine.h"

namespace torva {
namespace {

std::string fullScreenImage(char fill, std::uint8_t attribute) {
  std::string image = {'\xFD', '\x00', '\xB8', '\x00', '\x00', '\xA0', '\x0F'};
  for (int i = 0; i < 2000; ++i) {
    image += fill;
    image += static_cast<char>(attribute);
  }
  return image;
}

// One run of the game with its state, its pictures and a fixed time of day.
class GameRun {
 public:
  GameRun() {
    t.machine.files.add("TITLE.DSC", fullScreenImage('T', 0x1F));
    t.machine.files.add("SCREEN.DSC", fullScreenImage(' ', 0x00));
    // 12:00:00.50 seeds the first game's number: 80.
    t.machine.clock.setTimeOfDay({12, 0, 0, 50});
  }

  int run() {
    return t.run([this](Console& console) { runGame(console, state); });
  }
  ScriptedKeys& keys() { return t.machine.keys; }
  // Types the number of the game now running, when the program asks.
  void typeTheNumber() {
    keys().then([this] { keys().typeNow(std::to_string(wholeNumber(state.drawnNumber)) + "\r"); });
  }
  // Runs the assertions when the program next waits (or `delay` seconds
  // into that wait).
  void check(std::function<void()> assertions, double delay = 0) { keys().then(std::move(assertions), delay); }
  std::string row(int r) { return t.line(r); }

  TestMachine t;
  GameState state;
};

class GameFlowTest : public ::testing::Test, public GameRun {};

TEST_F(GameFlowTest, SoundAnswerIsNormalised) {
  const std::pair<const char*, bool> cases[] = {
      {"Y", true}, {"y", true}, {"", true}, {"  y  ", true},
      {"yes", false}, {"YES", false}, {"n", false}, {"N", false}, {"x", false},
  };
  for (const auto& [answer, soundOn] : cases) {
    SCOPED_TRACE(answer);
    GameRun fresh;
    fresh.keys().type(std::string(answer) + "\r").type("-1\r").type(" ");
    EXPECT_EQ(fresh.run(), 0);
    EXPECT_EQ(fresh.state.soundOn(), soundOn);
    EXPECT_EQ(fresh.t.machine.speaker.opened(), soundOn);
    // With sound on the title tune plays; with it off nothing ever sounds.
    EXPECT_EQ(!fresh.t.machine.speaker.changes().empty(), soundOn);
  }
}

TEST_F(GameFlowTest, SoundsOfTheTitleTheRefusalTheWinAndTheLoss) {
  keys().type("y\r");
  keys().type("101\r");  // refused: the beep
  typeTheNumber();        // won: "AB"
  keys().type("y\r", 3.5);
  for (int i = 0; i < 9; ++i) keys().type("0\r");  // lost: the beep
  keys().type("n\r ", 3.5);
  EXPECT_EQ(run(), 0);
  std::vector<int> tones;  // the pitches sounded, silences left out
  for (const auto& change : t.machine.speaker.changes()) {
    if (change.frequency != 0) tones.push_back(change.frequency);
  }
  EXPECT_EQ(tones, (std::vector<int>{1760, 1976, 1976, 1047, 1175, 1319, 250, 1760, 1976, 250}));
}

TEST_F(GameFlowTest, SoundQuestionStandsOnRow4InWhite) {
  check([this] {
    EXPECT_EQ(row(4), "Do You Want Sound?(Y/n)");
    EXPECT_EQ(t.attributeAt(4, 1), 15);
    EXPECT_EQ(t.machine.display.cursorColumn(), 24);
    EXPECT_EQ(row(1) + row(2) + row(3), "");
  });
  keys().type("n\r-1\r ");
  EXPECT_EQ(run(), 0);
}

TEST_F(GameFlowTest, WonGameAfterLowAndHigh) {
  keys().type("n\r");
  check([this] {
    EXPECT_EQ(state.drawnNumber, 80);
    EXPECT_EQ(t.text(14, 31, 12), "-1 WILL QUIT");
    EXPECT_EQ(t.text(17, 33, 3), "[1]");
    EXPECT_EQ(t.attributeAt(17, 33), 11);
    EXPECT_EQ(t.attributeAt(17, 34), 12);
    EXPECT_EQ(t.machine.display.cursorRow(), 9);
    EXPECT_EQ(t.machine.display.cursorColumn(), 37);
  });
  keys().type("50\r");
  check([this] {
    EXPECT_EQ(t.text(11, 39, 4), "LOW ");
    EXPECT_EQ(t.text(17, 56, 3), "[1]");
    EXPECT_EQ(t.text(9, 37, 3), "   ");
  });
  keys().type("90\r");
  check([this] { EXPECT_EQ(t.text(11, 39, 4), "HIGH"); EXPECT_EQ(t.text(17, 56, 3), "[2]"); });
  keys().type("80\r");
  check([this] {
    EXPECT_EQ(t.text(14, 25, 22), "        YOU GOT IT!   ");
    EXPECT_EQ(t.text(11, 39, 4), "HIGH");  // the last answer stays
  });
  check([this] {
    EXPECT_EQ(row(12), "                             Play Again(y/n):");
    EXPECT_EQ(t.attributeAt(12, 30), 11);
  }, 3.5);
  keys().type("n\r ");
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(state.records[1].guessCount, 2);
  EXPECT_EQ(state.records[1].wonMark, "X");
  EXPECT_EQ(state.records[1].lostMark, "-");
}

// The colour of every cell the game writes on the playfield, one stage of a
// won and a lost game after another (the drawn number is 80).
TEST_F(GameFlowTest, PlayfieldTextsInTheirColours) {
  struct Span {
    int row, first, last, attribute;
  };
  const auto expectSpans = [this](const char* stage, std::vector<Span> spans) {
    keys().then([this, stage, spans] {
      SCOPED_TRACE(stage);
      for (const Span& span : spans) {
        for (int column = span.first; column <= span.last; ++column) {
          EXPECT_EQ(t.attributeAt(span.row, column), span.attribute) << span.row << "," << column;
        }
      }
    });
  };
  keys().type("n\r");
  expectSpans("set-up", {{14, 31, 42, 15}, {9, 37, 39, 11}, {17, 33, 33, 11}, {17, 34, 34, 12}, {17, 35, 35, 11}});
  keys().type("1");
  expectSpans("typing", {{9, 37, 37, 14}});
  keys().type("01\r");
  expectSpans("refused", {{14, 25, 34, 14}, {14, 35, 41, 12}, {14, 42, 42, 15}});
  keys().type("50\r");
  expectSpans("low", {{11, 39, 42, 12}, {17, 56, 56, 11}, {17, 57, 57, 12}, {17, 58, 58, 11}});
  check([this] { EXPECT_EQ(t.text(14, 35, 7), "ERROR!!"); });  // stays after a valid guess
  keys().type("90\r");
  expectSpans("high", {{11, 39, 42, 12}, {17, 57, 57, 12}});
  keys().type("80\r");
  expectSpans("won", {{14, 25, 43, 14}});
  keys().type("y\r", 3.5);
  for (int i = 0; i < 9; ++i) keys().type("0\r");
  expectSpans("lost", {{14, 25, 29, 11}, {14, 30, 46, 12}});
  keys().type("n\r ", 3.5);
  EXPECT_EQ(run(), 0);
  EXPECT_TRUE(keys().finished());
}

TEST_F(GameFlowTest, WinIsShownForThreeSecondsUnlessAKeyEndsThePause) {
  keys().type("n\r");
  typeTheNumber();
  PitTime shown = 0;
  check([&] {
    // Still in the pause: the outcome is on the playfield.
    EXPECT_EQ(t.text(14, 33, 11), "YOU GOT IT!");
    EXPECT_EQ(t.attributeAt(14, 33), 14);
    shown = t.machine.clock.now();
  });
  keys().type("y", 1.0);  // typed one second into the pause
  check([&] {
    const double waited = secondsFromPit(t.machine.clock.now() - shown);
    EXPECT_NEAR(waited, 1.0, 0.01);
    EXPECT_EQ(row(12), "                             Play Again(y/n):y");
  });
  keys().type("\r");
  check([this] { EXPECT_EQ(state.gameNumber, 2); EXPECT_EQ(t.text(17, 33, 3), "[2]"); });
  keys().type("-1\r ");
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(state.records[1].wonMark, "X");
  EXPECT_EQ(state.records[2].wonMark, "");
}

TEST_F(GameFlowTest, NineWrongGuessesLose) {
  keys().type("n\r");
  for (int i = 0; i < 8; ++i) keys().type("1\r");
  check([this] { EXPECT_EQ(t.text(17, 56, 3), "[8]"); });
  keys().type("1\r");
  check([this] {
    EXPECT_EQ(t.text(14, 30, 17), "SORRY...YOU LOSE!");
    EXPECT_EQ(t.attributeAt(14, 30), 12);
    EXPECT_EQ(t.text(17, 56, 3), "[9]");
    EXPECT_EQ(t.text(11, 39, 4), "LOW ");
  });
  keys().type("n\r ", 3.5);
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(state.records[1].guessCount, 9);
  EXPECT_EQ(state.records[1].lostMark, "X");
  EXPECT_EQ(state.records[1].wonMark, "-");
}

TEST_F(GameFlowTest, GuessesAtAndBeyondTheEdgesOfTheRange) {
  keys().type("n\r");
  struct Case {
    const char* typed;
    const char* answer;  // row 11, columns 39-42
    int count;
  } cases[] = {
      {"0", "LOW ", 1},      {"100", "HIGH", 2}, {"-0.5", "HIGH", 2}, {"100.5", "HIGH", 2},
      {"50.5", "LOW ", 3},   {"", "LOW ", 4},
  };
  for (const Case& c : cases) {
    keys().type(std::string(c.typed) + "\r");
    check([this, c] {
      SCOPED_TRACE(c.typed);
      EXPECT_EQ(t.text(11, 39, 4), c.answer);
      EXPECT_EQ(state.wrongGuesses, c.count);
    });
    if (std::string(c.typed) == "-0.5") {
      check([this] {
        EXPECT_EQ(t.text(14, 25, 18), std::string(10, ' ') + "ERROR!!T");
        EXPECT_EQ(t.attributeAt(14, 35), 12);
        EXPECT_EQ(t.attributeAt(14, 42), 15);
      });
    }
  }
  keys().type("-1\r ");
  EXPECT_EQ(run(), 0);
  // The game that -1 ended is not recorded.
  EXPECT_EQ(state.records[1].wonMark, "");
  EXPECT_EQ(state.records[1].guessCount, 0);
}

TEST_F(GameFlowTest, TextThatIsNoNumberIsAskedForAgainLowerDown) {
  keys().type("n\r");
  keys().type("abc\r");
  check([this] {
    EXPECT_EQ(row(11), "Redo from start");
    EXPECT_EQ(t.machine.display.cursorRow(), 12);
    EXPECT_EQ(t.machine.display.cursorColumn(), 1);
    EXPECT_EQ(state.wrongGuesses, 0);
  });
  keys().type("1e39\r");
  check([this] {
    // Entered on row 12: the message two rows down, then the retry.
    EXPECT_EQ(t.text(14, 1, 9), "Overflow ");  // over the row of "-1 WILL QUIT"
    EXPECT_EQ(row(15), "Redo from start");
    EXPECT_EQ(t.machine.display.cursorRow(), 16);
  });
  keys().type("50\r");
  check([this] { EXPECT_EQ(t.text(11, 39, 4), "LOW "); EXPECT_EQ(t.machine.display.cursorRow(), 9); });
  keys().type("-1\r ");
  EXPECT_EQ(run(), 0);
}

TEST_F(GameFlowTest, PlayAgainAnswers) {
  const std::pair<const char*, bool> cases[] = {
      {"y", true}, {"Y", true}, {"yes", true}, {"YES", true},
      {"n", false}, {"-1", false}, {"Yes", false}, {"yES", false},
  };
  for (const auto& [answer, again] : cases) {
    SCOPED_TRACE(answer);
    GameRun fresh;
    fresh.keys().type("n\r");
    fresh.typeTheNumber();
    fresh.keys().type("\r", 3.5).type(" \r").type("\" \r");  // asked again each time
    fresh.keys().type(std::string(answer) + "\r");
    fresh.keys().type("-1\r ");
    EXPECT_EQ(fresh.run(), 0);
    EXPECT_EQ(fresh.state.gameNumber, again ? 2 : 1);
  }
}

TEST_F(GameFlowTest, ATenthGameGoesStraightToTheResults) {
  keys().type("n\r");
  for (int game = 1; game <= 9; ++game) {
    for (int i = 0; i < 9; ++i) keys().type("0\r");  // always LOW: a loss
    keys().type("y\r", 3.5);
  }
  keys().type(" ");
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(state.gameNumber, 10);
  for (int game = 1; game <= 9; ++game) {
    EXPECT_EQ(state.records[static_cast<std::size_t>(game)].lostMark, "X") << game;
    EXPECT_EQ(state.records[static_cast<std::size_t>(game)].guessCount, 9) << game;
  }
  EXPECT_EQ(state.records[10].lostMark, "");
}

// The generator's worked values: reseeded at program start from 12:00:00.50
// (43200.5) the first game's number is 80, from midnight (0.0) it is 77.
TEST_F(GameFlowTest, TheFirstGameDrawsFromTheTimeOfDay) {
  struct Case {
    TimeOfDay start;
    float drawn;
  } cases[] = {{{12, 0, 0, 50}, 80}, {{0, 0, 0, 0}, 77}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.drawn);
    GameRun fresh;
    fresh.t.machine.clock.setTimeOfDay(c.start);
    fresh.keys().type("n\r");
    fresh.check([&] { EXPECT_EQ(fresh.state.drawnNumber, c.drawn); });
    fresh.keys().type("-1\r ");
    EXPECT_EQ(fresh.run(), 0);
  }
}

// Each game reseeds: two runs alike up to the second game, which starts at
// a different time of day in each, draw different numbers for it (without
// the reseed both would go on with the same sequence).
TEST_F(GameFlowTest, EachGameReseedsFromTheTimeOfDay) {
  std::vector<float> secondGame;
  for (const double outcomeShown : {3.5, 30.0}) {
    GameRun fresh;
    fresh.keys().type("n\r");
    for (int i = 0; i < 9; ++i) fresh.keys().type("0\r");
    fresh.keys().type("y\r", outcomeShown);
    fresh.check([&] {
      EXPECT_EQ(fresh.state.gameNumber, 2);
      secondGame.push_back(fresh.state.drawnNumber);
    });
    fresh.keys().type("-1\r ");
    EXPECT_EQ(fresh.run(), 0);
  }
  ASSERT_EQ(secondGame.size(), 2u);
  EXPECT_NE(secondGame[0], secondGame[1]);
}

TEST_F(GameFlowTest, MissingPictureEndsWithFileNotFoundAtItsStep) {
  const std::pair<const char*, const char*> cases[] = {
      {"TITLE.DSC", "File not found in module TORVA    at address 0001:0007"},
      {"SCREEN.DSC", "File not found in module TORVA    at address 0001:000B"},
  };
  for (const auto& [missing, report] : cases) {
    SCOPED_TRACE(missing);
    GameRun fresh;
    fresh.t.machine.files.remove(missing);
    fresh.keys().type("n\r").type("x");
    EXPECT_EQ(fresh.run(), 53);
    int found = 0;
    for (int r = 1; r <= kScreenRows; ++r) found += fresh.row(r) == report;
    EXPECT_EQ(found, 1);
  }
}

}  // namespace
}  // namespace torva

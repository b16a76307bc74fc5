// The results table and the closing notice, read back from the display: the
// whole table for the ways a run ends, the keys that do and do not leave it,
// the notice's rows and exact lengths, and the end that follows.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "game/GameFlow.h"
#include "game/GameState.h"
#include "game/Results.h"
#include "support/TestMachine.h"

namespace torva {
namespace {

// The display's cells at one moment.
struct Snapshot {
  ScreenCells cells{};
  std::string line(int row) const {
    std::string text;
    for (int column = 1; column <= kScreenColumns; ++column) {
      text += static_cast<char>(cells[cellOffset(row, column)]);
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
  }
  int attributeAt(int row, int column) const { return cells[cellOffset(row, column) + 1]; }
};

std::string blanks(int count) { return std::string(static_cast<std::size_t>(count), ' '); }

GameRecord won(float count) { return {count, "X", "-"}; }
GameRecord lost() { return {9, "-", "X"}; }

// The rows 1 to 25 that the results table shows for `records`.
std::vector<std::string> expectedTable(const std::array<GameRecord, 11>& records) {
  std::vector<std::string> rows(26);
  rows[3] = blanks(19) + "GAME #  |  # OF GUESSES  |  WON  |  LOST";
  for (int game = 1; game <= 9; ++game) {
    const GameRecord& r = records[static_cast<std::size_t>(game)];
    rows[static_cast<std::size_t>(2 * game + 2)] = blanks(18) + std::string(42, '-');
    std::string data = blanks(21) + " " + std::to_string(game) + " " + blanks(10) + " " +
                       std::to_string(static_cast<int>(r.guessCount)) + " " + blanks(11) + r.wonMark +
                       blanks(7) + r.lostMark;
    while (!data.empty() && data.back() == ' ') data.pop_back();
    rows[static_cast<std::size_t>(2 * game + 3)] = data;
  }
  rows[23] = blanks(25) + "Press <SPACE> When Done...";
  return rows;
}

// One run of the results on its own machine.
struct ResultsRun {
  explicit ResultsRun(VirtualPlatformOptions options = {}) : t(options) {}

  // Runs the results with `state` and returns the exit code; the table is
  // caught just before the space bar arrives.
  int runResults() {
    t.console.screen.clearScreen();
    try {
      showResults(t.console, state);
    } catch (const ProgramEnd& end) {
      return t.console.ending.finish(end);
    }
    ADD_FAILURE() << "showResults returned";
    return -1;
  }
  // The script: the table is looked at, then `keys` are typed one by one.
  void typeThenSpace(const std::vector<std::function<void(ScriptedKeys&)>>& keys = {}) {
    t.machine.keys.then([this] { table.cells = t.machine.display.cells(); });
    for (const auto& key : keys) key(t.machine.keys);
    t.machine.keys.then([this] { tableBeforeSpace.cells = t.machine.display.cells(); });
    t.machine.keys.type(" ");
  }
  Snapshot finalScreen() const { return {t.machine.display.cells()}; }

  TestMachine t;
  GameState state;
  Snapshot table;
  Snapshot tableBeforeSpace;
};

TEST(ResultsTest, WholeTableForEachWayARunEnds) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, GameRecord>> records;
  } cases[] = {
      {"-1 in the first game", {}},
      {"first-try win, then -1", {{1, won(0)}}},
      {"a loss", {{1, lost()}}},
      {"nine games",
       {{1, won(3)}, {2, lost()}, {3, won(0)}, {4, won(8)}, {5, lost()}, {6, won(1)}, {7, won(5)},
        {8, lost()}, {9, won(7)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResultsRun run;
    auto& state = run.state;
    auto& table = run.table;
    for (const auto& [game, record] : c.records) state.records[static_cast<std::size_t>(game)] = record;
    run.typeThenSpace();
    EXPECT_EQ(run.runResults(), 0);

    const auto rows = expectedTable(state.records);
    for (int row = 1; row <= kScreenRows; ++row) {
      EXPECT_EQ(table.line(row), rows[static_cast<std::size_t>(row)]) << "row " << row;
    }
    // The tab's blanks (columns 1 to 19) and the header, in colour 11.
    for (int column = 1; column <= 59; ++column) EXPECT_EQ(table.attributeAt(3, column), 11);
    for (int game = 1; game <= 9; ++game) {
      const int row = 2 * game + 3;
      for (int column = 19; column <= 60; ++column) EXPECT_EQ(table.attributeAt(row - 1, column), 11);
      // Empty marks print nothing: such a row ends in column 56.
      const int last = state.records[static_cast<std::size_t>(game)].wonMark.empty() ? 56 : 58;
      for (int column = 20; column <= last; ++column) EXPECT_EQ(table.attributeAt(row, column), 15);
      EXPECT_EQ(table.attributeAt(row, last + 1), 7);  // as the clear left it, before colour 11
    }
    for (int column = 26; column <= 51; ++column) EXPECT_EQ(table.attributeAt(23, column), 10);
  }
}

TEST(ResultsTest, DigitsAndMarksStandUnderTheirHeadings) {
  ResultsRun run;
  run.state.records[1] = won(0);
  run.state.records[2] = lost();
  run.typeThenSpace();
  run.runResults();
  const Snapshot& s = run.table;
  const auto at = [&](int row, int column) { return static_cast<char>(s.cells[cellOffset(row, column)]); };
  EXPECT_EQ(at(3, 23), 'E');  // GAME
  EXPECT_EQ(at(3, 36), 'G');  // GUESSES
  EXPECT_EQ(at(3, 49), 'O');  // WON
  EXPECT_EQ(at(3, 57), 'O');  // LOST
  // A first-try win; a loss; a game never recorded.
  EXPECT_EQ(std::string({at(5, 23), at(5, 36), at(5, 49), at(5, 57)}), "10X-");
  EXPECT_EQ(std::string({at(7, 23), at(7, 36), at(7, 49), at(7, 57)}), "29-X");
  EXPECT_EQ(std::string({at(9, 23), at(9, 36), at(9, 49), at(9, 57)}), "30  ");
}

TEST(ResultsTest, OnlyTheSpaceBarLeavesTheTable) {
  ResultsRun run;
  run.typeThenSpace({
      [](ScriptedKeys& k) { k.type("\r", 0.5); },
      [](ScriptedKeys& k) { k.type("y", 0.5); },
      [](ScriptedKeys& k) { k.type("Q", 0.5); },
      [](ScriptedKeys& k) { k.extended(59, 0.5); },  // F1
      [](ScriptedKeys& k) { k.extended(72, 0.5); },  // Up
      [](ScriptedKeys& k) { k.keyDownOnly(0.5); },
      [](ScriptedKeys& k) { k.ctrlBreak(0.5); },     // never acted on here
  });
  EXPECT_EQ(run.runResults(), 0);
  EXPECT_TRUE(run.t.machine.keys.finished());
  // Still the table after every other key; the notice after the space.
  EXPECT_EQ(run.tableBeforeSpace.line(23), blanks(25) + "Press <SPACE> When Done...");
  EXPECT_EQ(run.tableBeforeSpace.line(3), run.table.line(3));
  EXPECT_EQ(run.finalScreen().line(23), "");
  EXPECT_NE(run.finalScreen().line(15).find("Thank you"), std::string::npos);
}

// The table waits for the space bar without waking: a key a minute after
// the table, then the space bar a minute later, take a handful of waits,
// not a nap every 10 ms.
TEST(ResultsTest, TheTableWakesOnlyForAKey) {
  ResultsRun run;
  run.typeThenSpace({[](ScriptedKeys& k) { k.type("y", 60.0); }});
  const auto before = run.t.machine.clock.waits();
  EXPECT_EQ(run.runResults(), 0);
  EXPECT_TRUE(run.t.machine.keys.finished());
  EXPECT_LE(run.t.machine.clock.waits() - before, 6);
}

TEST(ResultsTest, ClosingNoticeRowsAndExactLengths) {
  ResultsRun run;
  run.typeThenSpace();
  EXPECT_EQ(run.runResults(), 0);
  const Snapshot screen = run.finalScreen();
  struct Row {
    int row;
    std::string text;  // without its trailing blanks
    int length;        // the printed line, trailing blanks included
  } rows[] = {
      {1, "", 45},
      {2, blanks(5) + "If you would like to help support my programming please send", 65},
      {3, blanks(5) + "a donation to:", 54},
      {4, "", 39},
      {5, "", 47},
      {6, "", 41},
      {7, blanks(30) + "The torva project", 57},
      {8, blanks(30) + "c/o its contributors", 58},
      {9, blanks(30) + "see the README file", 59},
      {10, blanks(30) + "that came with this game", 60},
      {11, blanks(30) + "Anywhere on Earth", 56},
      {12, "", 39},
      {13, "", 0},
      {14, "", 40},
      {15, blanks(5) + "Thank you for your support!  And I hope you enjoy the game!", 64},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.row);
    EXPECT_EQ(screen.line(r.row), r.text);
    // The cleared cells keep colour 10 of the last line of the table; the
    // printed ones, blanks included, are yellow: that shows each length.
    int yellow = 0;
    while (yellow < kScreenColumns && screen.attributeAt(r.row, yellow + 1) == 14) ++yellow;
    EXPECT_EQ(yellow, r.length);
    for (int column = yellow + 1; column <= kScreenColumns; ++column) {
      EXPECT_EQ(screen.attributeAt(r.row, column), 10);
    }
  }
  for (int row = 16; row <= kScreenRows; ++row) EXPECT_EQ(screen.line(row), "") << row;
}

TEST(ResultsTest, EndsInTheOrderlyWayInGrey) {
  ResultsRun run;
  run.typeThenSpace();
  EXPECT_EQ(run.runResults(), 0);
  EXPECT_EQ(run.t.console.screen.foreground(), 7);
  EXPECT_EQ(run.t.console.screen.attribute(), 7);
  EXPECT_EQ(run.state.loopCounter, 20001.0f);  // the final count ran to its end
  // No key prompt after the orderly end; the cursor mark is shown again
  // below the notice.
  EXPECT_EQ(run.finalScreen().line(17), "");
  EXPECT_EQ(run.t.machine.display.cursorRow(), 16);
  EXPECT_EQ(run.t.machine.display.cursorShape(), CursorShape::original);
  // The orderly end is the last step of the results.
  EXPECT_EQ(run.t.console.report.errorLocation().segment, kResultsModule);
  EXPECT_EQ(run.t.console.report.errorLocation().offset, 14);
}

constexpr VirtualPlatformOptions kRedirectedInput{.stdinConsole = false, .stdoutConsole = true};

TEST(ResultsTest, EndOfInputOnTheTableEndsWithoutTheNotice) {
  ResultsRun run(kRedirectedInput);
  run.state.records[1] = lost();
  run.t.machine.keys.type("yn\r");  // no blank before the end
  EXPECT_EQ(run.runResults(), 0);
  const Snapshot screen = run.finalScreen();
  // The table stays, whole.
  const auto rows = expectedTable(run.state.records);
  for (int row = 1; row <= kScreenRows; ++row) {
    EXPECT_EQ(screen.line(row), rows[static_cast<std::size_t>(row)]) << "row " << row;
  }
  EXPECT_EQ(run.t.console.screen.foreground(), 10);  // never set to grey
  // The orderly end, named at the step that waited for the key (step 9).
  EXPECT_EQ(run.t.console.report.errorLocation().segment, kResultsModule);
  EXPECT_EQ(run.t.console.report.errorLocation().offset, 9);
  EXPECT_EQ(run.t.machine.process.standardOutput(), "");
}

TEST(ResultsTest, BlankInTheInputLeavesTheTable) {
  ResultsRun run(kRedirectedInput);
  run.t.machine.keys.type("x ");
  EXPECT_EQ(run.runResults(), 0);
  EXPECT_NE(run.finalScreen().line(15).find("Thank you"), std::string::npos);
  EXPECT_EQ(run.t.console.screen.foreground(), 7);
}

}  // namespace
}  // namespace torva

// Where the shell goes on after the program: the built program in a
// pseudo-terminal, its output fed into a terminal emulator. On every end the
// cursor lands at column 1 of the row below the lowest row that shows
// anything, so that the shell's prompt never mixes with the last screen.

#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/BuildTree.h"
#include "support/Emulator.h"
#include "support/GameTexts.h"
#include "support/PtyRun.h"

namespace torva {
namespace {

namespace fs = std::filesystem;

constexpr double kWait = 10.0;  // generous: the machines are shared


struct Session {
  explicit Session(const PtyRunOptions& options) : run(options), screen(options.rows, options.columns) {
    screen.answerWith([this](std::string_view answer) { run.type(answer); });
    run.onOutput([this](std::string_view bytes) { screen.feed(bytes); });
  }

  std::string text() const {
    std::string all;
    for (int row = 1; row <= 25; ++row) all += screen.rowText(row, 80) + "\n";
    return all;
  }
  bool waitForText(std::string_view what) {
    return run.pumpUntil([&] { return text().find(what) != std::string::npos; }, kWait);
  }

  // The lowest row with a glyph or a background other than black (or the
  // terminal's default), 0 if none.
  int lowestUsedRow() const {
    for (int row = screenRows(); row >= 1; --row) {
      for (int column = 1; column <= 80; ++column) {
        const VTermScreenCell cell = screen.cell(row, column);
        if (cell.chars[0] != 0 && cell.chars[0] != U' ') return row;
        if (VTERM_COLOR_IS_DEFAULT_BG(&cell.bg)) continue;
        const VTermColor rgb = screen.rgb(cell.bg);
        if (rgb.rgb.red != 0 || rgb.rgb.green != 0 || rgb.rgb.blue != 0) return row;
      }
    }
    return 0;
  }
  int screenRows() const { return rows; }

  PtyRun run;
  Emulator screen;
  int rows = 25;
};

class TerminalEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    const BuildTree tree = findBuildTree();
    ASSERT_TRUE(tree) << tree.problem;
    const fs::path build = tree.directory;
    std::string pattern = (fs::temp_directory_path() / "torva-end-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    for (const char* name : {"torva", "TITLE.DSC", "SCREEN.DSC"}) {
      fs::copy_file(fs::path(build) / name, dir_ / name);
    }
  }
  void TearDown() override {
    std::error_code ignored;
    if (!dir_.empty()) fs::remove_all(dir_, ignored);
  }

  std::unique_ptr<Session> start(int rows = 25) {
    PtyRunOptions options;
    options.directory = dir_.string();
    options.rows = rows;
    auto session = std::make_unique<Session>(options);
    session->rows = rows;
    return session;
  }

  fs::path dir_;
};

// Presses keys at the key prompt until the program has ended (a key within
// the prompt's short pause is discarded).
void answerKeyPrompt(Session& s) {
  for (int i = 0; i < 30 && !s.run.ended(); ++i) {
    s.run.type("q");
    s.run.pumpUntil([&] { return s.run.ended(); }, 0.3);
  }
}

struct EndCase {
  const char* name;
  int rows;                           // of the terminal
  std::function<void(const fs::path&)> prepare;  // the program's directory, before the start
  const char* reach;                  // text the run waits for before `act`
  std::function<void(Session&)> act;  // what ends the program
  bool keyPrompt;                     // the end asks for a key
  bool bySignal;                      // the process dies of a signal
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class TerminalEndCases : public TerminalEnd, public ::testing::WithParamInterface<EndCase> {};

TEST_P(TerminalEndCases, TheShellGoesOnBelowTheLastScreen) {
  const EndCase& c = GetParam();
  if (c.prepare) c.prepare(dir_);
  auto s = start(c.rows);
  ASSERT_TRUE(s->waitForText(kSoundQuestion)) << s->text();
  s->run.type("n\r");
  ASSERT_TRUE(s->waitForText(c.reach)) << s->text();
  c.act(*s);
  if (c.keyPrompt) {
    ASSERT_TRUE(s->waitForText(kKeyPrompt)) << s->text();
    answerKeyPrompt(*s);
  }
  const auto end = s->run.waitForExit(kWait);
  ASSERT_TRUE(end) << s->text();
  EXPECT_EQ(!end->exited, c.bySignal) << "signal " << end->signal << ", code " << end->code;

  const int lowest = s->lowestUsedRow();
  ASSERT_GT(lowest, 3) << s->text();
  const VTermPos cursor = s->screen.cursor();
  EXPECT_EQ(cursor.row + 1, std::min(lowest + 1, c.rows)) << s->text();
  EXPECT_EQ(cursor.col, 0);
  EXPECT_TRUE(s->screen.cursorVisible);
  // What the shell writes next lands there, in the terminal's own colours,
  // and nothing of the last screen is overwritten.
  std::vector<std::string> before;
  for (int row = 1; row <= lowest; ++row) before.push_back(s->screen.rowText(row, 80));
  s->screen.feed("$ ");
  const VTermScreenCell prompt = s->screen.cell(cursor.row + 1, 1);
  EXPECT_EQ(prompt.chars[0], U'$');
  EXPECT_TRUE(VTERM_COLOR_IS_DEFAULT_BG(&prompt.bg));
  for (int row = 1; row <= lowest; ++row) {
    EXPECT_EQ(s->screen.rowText(row, 80), before[static_cast<std::size_t>(row - 1)]) << "row " << row;
  }
}

const EndCase kEndCases[] = {
    {"orderlyEnd", 25, {}, kPlayfield,
     [](Session& s) {
       s.run.type("-1\r");
       ASSERT_TRUE(s.waitForText(kResults));
       s.run.type(" ");
       ASSERT_TRUE(s.waitForText(kNotice));
     },
     false, false},
    {"breakAtTheGuess", 25, {}, kPlayfield, [](Session& s) { s.run.type("42\x03"); }, true, false},
    {"breakAtTheGuessOnATallerTerminal", 30, {}, kPlayfield, [](Session& s) { s.run.type("\x03"); },
     true, false},
    // The playfield arrives in part: the report comes at the cursor, near the
    // top, and the picture goes on below it.
    {"errorReport", 25, [](const fs::path& dir) { fs::resize_file(dir / "SCREEN.DSC", 7 + 3000); },
     "Bad file mode", [](Session&) {}, true, false},
    {"sigterm", 25, {}, kPlayfield, [](Session& s) { s.run.signal(SIGTERM); }, false, false},
    {"sighup", 25, {}, kPlayfield, [](Session& s) { s.run.signal(SIGHUP); }, false, false},
    {"fatalSignal", 25, {}, kPlayfield, [](Session& s) { s.run.signal(SIGSEGV); }, false, true},
};

INSTANTIATE_TEST_SUITE_P(Ends, TerminalEndCases, ::testing::ValuesIn(kEndCases),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace torva

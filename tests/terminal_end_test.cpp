// Where the shell goes on after the program: the built program in a
// pseudo-terminal, its output fed into a terminal emulator. On every end the
// cursor lands at column 1 of the row below the lowest row that shows
// anything, so that the shell's prompt never mixes with the last screen, in
// the shape the terminal had it; and no answer of the terminal is left for
// the shell.

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <deque>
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
    // The user's cursor is a steady bar, as the program must leave it.
    screen.feed("\x1b[6 q");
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
  EXPECT_EQ(s->screen.cursorShape, VTERM_PROP_CURSORSHAPE_BAR_LEFT);
  EXPECT_FALSE(s->screen.cursorBlink);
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

// A terminal at the far end of a slow link: what it answers reaches the
// program only after the link's delay, which may grow while the program
// runs. With `kitty` it claims the kitty keyboard protocol.
struct SlowLink {
  using Clock = std::chrono::steady_clock;

  SlowLink(const PtyRunOptions& options, bool kitty) : run(options), screen(options.rows, options.columns) {
    screen.answerWith([this](std::string_view answer) { send(std::string(answer)); });
    run.onOutput([this, kitty](std::string_view bytes) {
      if (kitty && bytes.find("\x1b[?u") != std::string_view::npos) send("\x1b[?0u");
      screen.feed(bytes);
    });
  }
  void send(std::string bytes) { due.emplace_back(Clock::now() + delay, std::move(bytes)); }
  bool pumpUntil(const std::function<bool()>& done, double seconds) {
    return run.pumpUntil(
        [&] {
          while (!due.empty() && due.front().first <= Clock::now()) {
            run.type(due.front().second);
            due.pop_front();
          }
          return done();
        },
        seconds);
  }
  bool shows(std::string_view what) const {
    for (int row = 1; row <= 25; ++row) {
      if (screen.rowText(row, 80).find(what) != std::string::npos) return true;
    }
    return false;
  }
  // After the end: every answer still on the link arrives, then the user
  // types a command; what the shell reads.
  std::string shellReads() {
    pumpUntil([&] { return due.empty(); }, kWait);
    run.type("ls\r");
    run.pumpFor(0.2);
    std::string line = run.unreadInput();
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    return line;
  }

  PtyRun run;
  Emulator screen;
  std::chrono::milliseconds delay{0};
  std::deque<std::pair<Clock::time_point, std::string>> due;
};

// However slow the link, the shell reads none of the terminal's answers
// after the program: not the one to the end's query (sent after the kitty
// flags are popped) when the link has grown slower since the start, nor the
// start's own when a fatal signal comes before it.
TEST_F(TerminalEnd, TheShellReadsNoAnswerOfTheTerminal) {
  struct Case {
    const char* name;
    bool kitty;
    std::chrono::milliseconds startDelay;
    std::function<void(SlowLink&)> end;
    bool bySignal;
  } cases[] = {
      {"the end's answer on a link grown slower", true, std::chrono::milliseconds(150),
       [](SlowLink& s) {
         ASSERT_TRUE(s.pumpUntil([&] { return s.shows(kSoundQuestion); }, kWait));
         ASSERT_TRUE(s.pumpUntil([&] { return s.run.output().find("\x1b[>31u") != std::string::npos; }, kWait));
         s.run.type("n\r");
         ASSERT_TRUE(s.pumpUntil([&] { return s.shows(kPlayfield); }, kWait));
         s.delay = std::chrono::milliseconds(600);
         s.run.signal(SIGTERM);
       },
       false},
      {"a fatal signal during the start's query", false, std::chrono::milliseconds(300),
       [](SlowLink& s) {
         ASSERT_TRUE(s.pumpUntil([&] { return s.run.output().find("\x1b[c") != std::string::npos; }, kWait));
         s.run.signal(SIGUSR1);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PtyRunOptions options;
    options.directory = dir_.string();
    SlowLink s(options, c.kitty);
    s.delay = c.startDelay;
    c.end(s);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(s.pumpUntil([&] { return s.run.ended(); }, kWait));
    s.run.pumpFor(0.05);
    EXPECT_EQ(!s.run.waitForExit(0)->exited, c.bySignal);
    EXPECT_EQ(s.shellReads(), "ls");
  }
}

}  // namespace
}  // namespace torva

// The built program against hostile surroundings: floods and garbage typed
// at its terminal, binary and ending standard input, broken picture files,
// signals at every stage, job control, other code in the process writing on
// the terminal, a standard output that fails, and a missing audio device.
// Each run is the real program in a pseudo-terminal of 80x25, its output fed
// into a terminal emulator (libvterm) whose screen the checks read.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <vterm.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "platform/interface/Cp437.h"
#include "platform/posix/StandardStreamsCapture.h"
#include "support/BuildTree.h"
#include "support/GameTexts.h"
#include "support/PtyRun.h"

namespace torva {
namespace {

namespace fs = std::filesystem;

constexpr double kWait = 10.0;  // generous: the machines are shared

const char kF1[] = "\x1bOP";  // ignored by the line editor, but a key-down

// The user's terminal: an emulator of 25 rows by 80 columns that answers
// the device attributes query as a terminal without the kitty protocol does.
class Emulator {
 public:
  explicit Emulator(PtyRun* answerTo = nullptr) : vt_(vterm_new(25, 80)), answerTo_(answerTo) {
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    callbacks_.settermprop = &Emulator::onProp;
    callbacks_.bell = &Emulator::onBell;
    vterm_screen_set_callbacks(screen_, &callbacks_, this);
    vterm_screen_reset(screen_, 1);
    vterm_output_set_callback(vt_, &Emulator::onAnswer, this);
  }
  ~Emulator() { vterm_free(vt_); }
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  void feed(std::string_view bytes) {
    if (!bytes.empty()) vterm_input_write(vt_, bytes.data(), bytes.size());
  }

  char32_t glyph(int row, int column) const {
    VTermScreenCell c{};
    vterm_screen_get_cell(screen_, VTermPos{row - 1, column - 1}, &c);
    return c.chars[0] == 0 ? U' ' : c.chars[0];
  }
  std::string row(int r) const {
    std::string text;
    for (int c = 1; c <= 80; ++c) appendUtf8(text, glyph(r, c));
    return text;
  }
  std::string text() const {
    std::string all;
    for (int r = 1; r <= 25; ++r) all += row(r) + "\n";
    return all;
  }
  bool shows(std::string_view what) const { return text().find(what) != std::string::npos; }
  // Every cell with its colours and blink, for comparing whole screens.
  std::string cells() const {
    std::string all;
    for (int r = 0; r < 25; ++r) {
      for (int c = 0; c < 80; ++c) {
        VTermScreenCell cell{};
        vterm_screen_get_cell(screen_, VTermPos{r, c}, &cell);
        appendUtf8(all, cell.chars[0] == 0 ? U' ' : cell.chars[0]);
        for (VTermColor colour : {cell.fg, cell.bg}) {
          vterm_screen_convert_color_to_rgb(screen_, &colour);
          all += {static_cast<char>(colour.rgb.red), static_cast<char>(colour.rgb.green),
                  static_cast<char>(colour.rgb.blue)};
        }
        all += cell.attrs.blink ? 'b' : '-';
      }
    }
    return all;
  }

  int bells = 0;
  bool cursorVisible = true;

 private:
  static int onProp(VTermProp prop, VTermValue* value, void* user) {
    if (prop == VTERM_PROP_CURSORVISIBLE) static_cast<Emulator*>(user)->cursorVisible = value->boolean != 0;
    return 1;
  }
  static int onBell(void* user) {
    ++static_cast<Emulator*>(user)->bells;
    return 1;
  }
  static void onAnswer(const char* bytes, std::size_t length, void* user) {
    auto* self = static_cast<Emulator*>(user);
    if (self->answerTo_) self->answerTo_->type(std::string_view(bytes, length));
  }

  VTerm* vt_;
  VTermScreen* screen_;
  VTermScreenCallbacks callbacks_{};
  PtyRun* answerTo_;
};

// A run of the program with its terminal.
struct Session {
  // kitty: the terminal claims the kitty keyboard protocol, answering its
  // query before the device attributes as such a terminal does.
  explicit Session(const PtyRunOptions& options, bool kitty = false) : run(options), screen(&run) {
    run.onOutput([this, kitty](std::string_view bytes) {
      if (kitty && bytes.find("\x1b[?u") != std::string_view::npos) run.type("\x1b[?0u");
      screen.feed(bytes);
    });
  }

  bool waitForText(std::string_view text, double seconds = kWait) {
    return run.pumpUntil([&] { return screen.shows(text); }, seconds);
  }
  // Whether the cursor was left shown: the last cursor switch in the output
  // shows it.
  bool cursorLeftShown() const {
    const std::string& out = run.output();
    const auto shown = out.rfind("\x1b[?25h");
    const auto hidden = out.rfind("\x1b[?25l");
    return shown != std::string::npos && (hidden == std::string::npos || shown > hidden) &&
           screen.cursorVisible;
  }
  bool modesAsBefore() const { return sameModes(run.modes(), run.modesBefore()); }
  bool modesRaw() const {
    const termios t = run.modes();
    return (t.c_lflag & (ICANON | ECHO | ISIG)) == 0;
  }
  std::string context() const { return "screen:\n" + screen.text(); }

  PtyRun run;
  Emulator screen;
};

std::string buildDirectory() { return findBuildTree().directory.string(); }

class Hostile : public ::testing::Test {
 protected:
  void SetUp() override {
    const BuildTree tree = findBuildTree();
    ASSERT_TRUE(tree) << tree.problem;
    const fs::path build = tree.directory;
    std::string pattern = (fs::temp_directory_path() / "torva-hostile-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    for (const char* name : {"torva", "TITLE.DSC", "SCREEN.DSC"}) fs::copy_file(build / name, dir_ / name);
  }
  void TearDown() override {
    if (dir_.empty()) return;
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  PtyRunOptions options() const {
    PtyRunOptions o;
    o.directory = dir_.string();
    return o;
  }
  std::unique_ptr<Session> start(PtyRunOptions o) { return std::make_unique<Session>(o); }
  std::unique_ptr<Session> start() { return start(options()); }

  void writeFile(const fs::path& name, const std::string& bytes) const {
    std::ofstream out(dir_ / name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  fs::path dir_;
};

// The stages of a run, each reached from the start with keys typed at the
// terminal. Every step waits for the screen that shows the stage.
enum class Stage { soundQuestion, title, guess, pause, playAgain, results };

const char* stageName(Stage s);
void PrintTo(Stage s, std::ostream* os);

const char* stageName(Stage s) {
  switch (s) {
    case Stage::soundQuestion: return "SoundQuestion";
    case Stage::title: return "Title";
    case Stage::guess: return "Guess";
    case Stage::pause: return "Pause";
    case Stage::playAgain: return "PlayAgain";
    case Stage::results: return "Results";
  }
  return "?";
}

void PrintTo(Stage s, std::ostream* os) { *os << stageName(s); }

// Types into the terminal, or into standard input when that is a pipe.
void enter(Session& s, bool throughPipe, std::string_view bytes) {
  if (throughPipe) {
    s.run.writeInput(bytes);
  } else {
    s.run.type(bytes);
  }
}

::testing::AssertionResult reach(Session& s, Stage stage, bool throughPipe = false) {
  if (!s.waitForText(kSoundQuestion)) return ::testing::AssertionFailure() << "no sound question\n" << s.context();
  if (stage == Stage::soundQuestion) return ::testing::AssertionSuccess();
  enter(s, throughPipe, "n\r");
  if (stage == Stage::title) {
    // The answer taken: what comes next (the title, the playfield) goes on
    // without a wait, so a signal sent now lands there.
    const std::string echoed = std::string(kSoundQuestion) + "n";
    if (!s.run.pumpUntil([&] { return s.screen.shows(echoed) || !s.screen.shows(kSoundQuestion); }, kWait)) {
      return ::testing::AssertionFailure() << "no answer echoed\n" << s.context();
    }
    return ::testing::AssertionSuccess();
  }
  if (!s.waitForText(kPlayfield)) return ::testing::AssertionFailure() << "no playfield\n" << s.context();
  if (stage == Stage::guess) return ::testing::AssertionSuccess();
  if (stage == Stage::results) {
    enter(s, throughPipe, "-1\r");
    if (!s.waitForText(kResults)) return ::testing::AssertionFailure() << "no results\n" << s.context();
    return ::testing::AssertionSuccess();
  }
  // Nine guesses of 0, each below the number: the game is lost.
  std::string nine;
  for (int i = 0; i < 9; ++i) nine += "0\r";
  enter(s, throughPipe, nine);
  if (!s.waitForText(kLost)) return ::testing::AssertionFailure() << "game not lost\n" << s.context();
  if (stage == Stage::pause) return ::testing::AssertionSuccess();
  // A key-down at the terminal ends the pause; F1 types nothing.
  s.run.type(kF1);
  if (!s.waitForText(kPlayAgain)) return ::testing::AssertionFailure() << "no play-again\n" << s.context();
  return ::testing::AssertionSuccess();
}

// Answers the key prompt. A key that comes within the short pause after the
// prompt is discarded with the keys typed before it, so the key is pressed
// again until the program has ended.
std::optional<PtyExit> answerKeyPrompt(Session& s) {
  for (int i = 0; i < 30 && !s.run.ended(); ++i) {
    s.run.type("q");
    s.run.pumpUntil([&] { return s.run.ended(); }, 0.3);
  }
  return s.run.waitForExit(1);
}

// From the results screen: the space bar ends the run in order.
void finishFromResults(Session& s) {
  s.run.type(" ");
  const auto end = s.run.waitForExit(kWait);
  ASSERT_TRUE(end) << s.context();
  EXPECT_TRUE(end->exited) << "killed by signal " << end->signal;
  EXPECT_EQ(end->code, 0);
  EXPECT_TRUE(s.screen.shows(kNotice)) << s.context();
  EXPECT_TRUE(s.modesAsBefore()) << describeModes(s.run.modes());
  EXPECT_TRUE(s.cursorLeftShown());
}

// --- Floods and garbage typed at the terminal --------------------------------

// A paste of a megabyte into the guess line: the line takes at most 255
// bytes, refuses the rest with the bell, and the game goes on.
TEST_F(Hostile, MegabytePasteIntoTheGuessLine) {
  auto s = start();
  ASSERT_TRUE(reach(*s, Stage::guess));
  std::string paste;
  paste.reserve(1 << 20);
  while (paste.size() < (1u << 20)) paste += "123456789";
  paste.resize(1 << 20);
  const int bellsBefore = s->screen.bells;
  s->run.type(paste);
  ASSERT_TRUE(s->run.pumpUntil([&] { return s->run.typingDone(); }, 60)) << "the paste was not taken";
  ASSERT_TRUE(s->run.pumpUntilQuiet(0.5, 30));
  ASSERT_FALSE(s->run.ended()) << s->context();

  // The typed line runs from row 9, column 37 on, in reading order.
  int digits = 0;
  for (int r = 9, c = 37; r <= 25; ++c) {
    if (c > 80) c = 1, ++r;
    if (r > 25) break;
    const char32_t g = s->screen.glyph(r, c);
    if (g < U'1' || g > U'9') break;
    ++digits;
  }
  EXPECT_GT(digits, 0) << s->context();
  EXPECT_LE(digits, 255) << s->context();
  EXPECT_GT(s->screen.bells, bellsBefore);

  // Esc empties the line (typed again until it has: a key may have been
  // dropped while the keyboard buffer was full), then -1 quits.
  ASSERT_TRUE(s->run.pumpUntil(
      [&] {
        if (s->screen.glyph(9, 37) == U' ') return true;
        s->run.type("\x1b");
        s->run.pumpFor(0.2);
        return s->screen.glyph(9, 37) == U' ';
      },
      kWait))
      << s->context();
  s->run.pumpFor(0.1);  // past the Esc timeout, so '-' is no Alt+minus
  s->run.type("-1\r");
  ASSERT_TRUE(s->waitForText(kResults)) << s->context();
  finishFromResults(*s);
}

// Sequences that are no key: none of them may type anything.
struct Garbage {
  const char* name;
  std::string bytes;
};

void PrintTo(const Garbage& g, std::ostream* os) { *os << g.name; }

std::vector<Garbage> garbageCases() {
  std::vector<Garbage> cases = {
      {"TruncatedCsi", "\x1b[1;"},
      {"TruncatedSs3", "\x1b[\x1bO"},
      {"TruncatedCsiThenEsc", "\x1b[15;5\x1b[2"},
      {"OverlongParameters", "\x1b[" + std::string(300, '9') + "~" + "\x1b[" + std::string(600, ';') + "A"},
      {"TooManyParameters", "\x1b[1;2;3;4;5;6;7;8;9;10;11;12~\x1b[1:2:3:4:5:6:7:8:9:10u"},
      {"HugeNumbers", "\x1b[99999999999999u\x1b[4294967297;5u\x1b[1;4294967299A"},
      {"KittyReleasesAndPrivateCodes", "\x1b[97;1:3u\x1b[13;1:3u\x1b[60000u\x1b[63000;5u\x1b[57399;1:3u"},
      {"KittyLookingGarbage", "\x1b[?31u\x1b[?1;2c\x1b[>1u\x1b[<u\x1b[=5u\x1b[;;;u\x1b[::::u"},
      {"UnknownFinals", "\x1b[5i\x1b[12j\x1b[3;4k\x1b[7q\x1b[2x\x1b[1;1y\x1b[<1;2;3M"},
      {"InvalidUtf8", "\x80\xbf\xc0\xc1\xf5\xff\xfe\xed\xa0\x80\xf4\x90\x80\x80"},
      {"EscWithControls", "\x1b\x01\x1b\x02\x1b\x7f"},
  };
  // Random CSI bodies of parameter bytes, closed by finals that name no key.
  std::mt19937 random(12345);
  const std::string params = "0123456789;:<=>?";
  const std::string finals = "ijklmnopqrstvwxy";
  std::string noise;
  for (int i = 0; i < 200; ++i) {
    noise += "\x1b[";
    const int length = static_cast<int>(random() % 40);
    for (int j = 0; j < length; ++j) noise += params[random() % params.size()];
    noise += finals[random() % finals.size()];
  }
  cases.push_back({"RandomCsi", noise});
  return cases;
}

class GarbageAtTheSoundQuestion : public Hostile, public ::testing::WithParamInterface<Garbage> {};

TEST_P(GarbageAtTheSoundQuestion, TypesNothing) {
  auto s = start();
  ASSERT_TRUE(reach(*s, Stage::soundQuestion));
  s->run.type(GetParam().bytes);
  // Past the Esc timeout, so an unfinished sequence is settled before "n".
  ASSERT_TRUE(s->run.pumpUntil([&] { return s->run.typingDone(); }, kWait));
  s->run.pumpFor(0.2);
  s->run.type("n");
  ASSERT_TRUE(s->waitForText(std::string(kSoundQuestion) + "n")) << s->context();
  s->run.pumpUntilQuiet(0.1, 2);
  const std::string row = s->screen.row(4);
  EXPECT_EQ(row.substr(0, row.find_last_not_of(' ') + 1), std::string(kSoundQuestion) + "n") << s->context();
  s->run.type("\r");
  ASSERT_TRUE(s->waitForText(kPlayfield)) << s->context();
  EXPECT_FALSE(s->run.ended());
}

INSTANTIATE_TEST_SUITE_P(Sequences, GarbageAtTheSoundQuestion, ::testing::ValuesIn(garbageCases()),
                         [](const auto& param) { return std::string(param.param.name); });

// --- Standard input redirected -----------------------------------------------

struct BinaryInput {
  const char* name;
  std::string bytes;
};

void PrintTo(const BinaryInput& b, std::ostream* os) { *os << b.name; }

std::vector<BinaryInput> binaryInputs() {
  std::vector<BinaryInput> cases;
  std::mt19937 random(2024);
  std::string all(256, '\0');
  for (int i = 0; i < 256; ++i) all[static_cast<std::size_t>(i)] = static_cast<char>(i);
  cases.push_back({"AllValuesInOrder", all});
  std::shuffle(all.begin(), all.end(), random);
  cases.push_back({"AllValuesShuffled", all});
  std::string noise(4096, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  cases.push_back({"Random4k", noise});
  // Without Ctrl+C (byte 3), so the bytes are read much further.
  std::string long_(65536, '\0');
  for (char& c : long_) {
    do {
      c = static_cast<char>(random());
    } while (c == 3);
  }
  cases.push_back({"Random64kWithoutBreak", long_});
  // Mostly line ends, digits and signs: many guesses get through.
  const std::string alphabet = "0123456789-\r\r\r\n ";
  std::string guesses(20000, '\0');
  for (char& c : guesses) c = alphabet[random() % alphabet.size()];
  cases.push_back({"RandomGuesses", "n\r" + guesses});
  return cases;
}

class BinaryStandardInput : public Hostile, public ::testing::WithParamInterface<BinaryInput> {};

// The program ends with a defined status, never a crash, and leaves the
// terminal as it found it.
TEST_P(BinaryStandardInput, EndsInAnOrderlyWay) {
  writeFile("input.bin", GetParam().bytes);
  PtyRunOptions o = options();
  o.input = PtyRunOptions::Input::file;
  o.inputFile = (dir_ / "input.bin").string();
  auto s = start(o);
  // Only a guard against a program that never ends: 64 KB of keys take a
  // second or two, and twenty times that in a sanitizer build.
  const auto end = s->run.waitForExit(180);
  ASSERT_TRUE(end) << "still running\n" << s->context();
  ASSERT_TRUE(end->exited) << "killed by signal " << end->signal;
  EXPECT_TRUE(end->code == 0 || end->code == 62) << "exit " << end->code << "\n" << s->context();
  if (end->code == 62) {
    EXPECT_TRUE(s->screen.shows("Input past end of file")) << s->context();
  }
  EXPECT_FALSE(s->screen.shows(kKeyPrompt));
  EXPECT_TRUE(s->modesAsBefore()) << describeModes(s->run.modes());
  EXPECT_TRUE(s->cursorLeftShown());
}

INSTANTIATE_TEST_SUITE_P(Bytes, BinaryStandardInput, ::testing::ValuesIn(binaryInputs()),
                         [](const auto& param) { return std::string(param.param.name); });

// Standard input a pipe that ends while the program waits at a prompt: a line
// input reports "Input past end of file" (62), the results screen ends in
// order (0).
struct InputEnd {
  Stage stage;
  int code;
};

void PrintTo(const InputEnd& e, std::ostream* os) { *os << stageName(e.stage); }

class InputEndsAt : public Hostile, public ::testing::WithParamInterface<InputEnd> {};

TEST_P(InputEndsAt, Prompt) {
  PtyRunOptions o = options();
  o.input = PtyRunOptions::Input::pipe;
  auto s = start(o);
  ASSERT_TRUE(reach(*s, GetParam().stage, true));
  s->run.pumpFor(0.1);
  s->run.closeInput();
  const auto end = s->run.waitForExit(kWait);
  ASSERT_TRUE(end) << s->context();
  ASSERT_TRUE(end->exited) << "killed by signal " << end->signal;
  EXPECT_EQ(end->code, GetParam().code) << s->context();
  if (GetParam().code == 62) {
    EXPECT_TRUE(s->screen.shows("Input past end of file in module TORVA    at address ")) << s->context();
  } else {
    EXPECT_FALSE(s->screen.shows(kNotice)) << "the closing notice is not shown\n" << s->context();
  }
  EXPECT_FALSE(s->screen.shows(kKeyPrompt));
  EXPECT_TRUE(s->modesAsBefore()) << describeModes(s->run.modes());
  EXPECT_TRUE(s->cursorLeftShown());
}

INSTANTIATE_TEST_SUITE_P(Stages, InputEndsAt,
                         ::testing::Values(InputEnd{Stage::soundQuestion, 62}, InputEnd{Stage::guess, 62},
                                           InputEnd{Stage::playAgain, 62}, InputEnd{Stage::results, 0}),
                         [](const auto& param) { return std::string(stageName(param.param.stage)); });

// Standard input not open at all (started with <&-): no byte can be read,
// so the first line input meets the end of the input.
// (Once, the program's own wake-up descriptor took the free number 0 and was
// read as standard input, typing smileys for ever.)
TEST_F(Hostile, StandardInputClosedAtStart) {
  PtyRunOptions o = options();
  o.input = PtyRunOptions::Input::closed;
  auto s = start(o);
  const auto end = s->run.waitForExit(kWait);
  ASSERT_TRUE(end) << "still running\n" << s->context();
  ASSERT_TRUE(end->exited) << "killed by signal " << end->signal;
  EXPECT_EQ(end->code, 62) << s->context();
  EXPECT_TRUE(s->screen.shows("Input past end of file")) << s->context();
  EXPECT_TRUE(s->modesAsBefore()) << describeModes(s->run.modes());
  EXPECT_TRUE(s->cursorLeftShown());
}

// Standard input redirected, the terminal still there: what is typed at the
// terminal is neither echoed nor read as input, and its Ctrl+C is the break
// key, which ends the run without the key prompt.
TEST_F(Hostile, TerminalBesideARedirectedInput) {
  PtyRunOptions o = options();
  o.input = PtyRunOptions::Input::pipe;
  auto s = start(o);
  ASSERT_TRUE(s->waitForText(kSoundQuestion)) << s->context();
  s->run.type("abc");
  s->run.pumpUntilQuiet(0.2, 2);
  s->run.writeInput("n");
  ASSERT_TRUE(s->waitForText(std::string(kSoundQuestion) + "n")) << s->context();
  s->run.pumpUntilQuiet(0.1, 2);
  const std::string row = s->screen.row(4);
  EXPECT_EQ(row.substr(0, row.find_last_not_of(' ') + 1), std::string(kSoundQuestion) + "n") << s->context();
  s->run.type("\x03");
  ASSERT_TRUE(s->waitForText("*Break*")) << s->context();
  const auto end = s->run.waitForExit(kWait);
  ASSERT_TRUE(end) << s->context();
  ASSERT_TRUE(end->exited) << "killed by signal " << end->signal;
  EXPECT_EQ(end->code, 0);
  EXPECT_FALSE(s->screen.shows(kKeyPrompt));
  EXPECT_TRUE(s->modesAsBefore()) << describeModes(s->run.modes());
}

// --- Picture files ------------------------------------------------------------

std::string header(std::uint16_t length) {
  return std::string{'\xfd', '\x00', '\xb8', '\x00', '\x00', static_cast<char>(length & 0xff),
                     static_cast<char>(length >> 8)};
}

enum class Picture { empty, shortFile, huge, directory, fifo, unreadable };

struct PictureCase {
  const char* name;
  Picture picture;
  int code;             // 0: the game goes on
  const char* message;  // the report's message
};

void PrintTo(const PictureCase& c, std::ostream* os) { *os << c.name; }

class BrokenTitlePicture : public Hostile, public ::testing::WithParamInterface<PictureCase> {};

TEST_P(BrokenTitlePicture, Reported) {
  const PictureCase& c = GetParam();
  const fs::path title = dir_ / "TITLE.DSC";
  fs::remove(title);
  PtyRunOptions o = options();
  switch (c.picture) {
    case Picture::empty: writeFile("TITLE.DSC", ""); break;
    case Picture::shortFile: writeFile("TITLE.DSC", header(4000) + std::string(93, '\x41')); break;
    case Picture::huge: {
      std::string data;
      data.reserve(10 << 20);
      while (data.size() < (10u << 20)) data += "T\x1e";
      writeFile("TITLE.DSC", header(4000) + data);
      break;
    }
    case Picture::directory: fs::create_directory(title); break;
    case Picture::fifo: ASSERT_EQ(::mkfifo(title.c_str(), 0644), 0); break;
    case Picture::unreadable:
      writeFile("TITLE.DSC", header(4000) + std::string(4000, 'x'));
      fs::permissions(title, fs::perms::none);
      o.asNobody = true;  // as root the file could be read all the same
      break;
  }
  auto s = start(o);
  ASSERT_TRUE(reach(*s, Stage::title)) << s->context();
  if (c.code == 0) {
    ASSERT_TRUE(s->waitForText(kPlayfield)) << s->context();
    s->run.type("-1\r");
    ASSERT_TRUE(s->waitForText(kResults)) << s->context();
    finishFromResults(*s);
    return;
  }
  const std::string report = std::string(c.message) + " in module TORVA    at address ";
  ASSERT_TRUE(s->waitForText(report)) << s->context();
  ASSERT_TRUE(s->waitForText(kKeyPrompt)) << s->context();
  const auto end = answerKeyPrompt(*s);
  ASSERT_TRUE(end) << s->context();
  ASSERT_TRUE(end->exited) << "killed by signal " << end->signal;
  EXPECT_EQ(end->code, c.code);
  EXPECT_TRUE(s->modesAsBefore()) << describeModes(s->run.modes());
  EXPECT_TRUE(s->cursorLeftShown());
}

INSTANTIATE_TEST_SUITE_P(
    Files, BrokenTitlePicture,
    ::testing::Values(PictureCase{"Empty", Picture::empty, 54, "Bad file mode"},
                      PictureCase{"Short", Picture::shortFile, 54, "Bad file mode"},
                      PictureCase{"Huge", Picture::huge, 0, ""},
                      PictureCase{"Directory", Picture::directory, 75, "Path/File access error"},
                      PictureCase{"FifoWithoutWriter", Picture::fifo, 54, "Bad file mode"},
                      PictureCase{"Unreadable", Picture::unreadable, 75, "Path/File access error"}),
    [](const auto& param) { return std::string(param.param.name); });

// --- Signals ------------------------------------------------------------------

struct SignalCase {
  int signal;
  Stage stage;
};

void PrintTo(const SignalCase& c, std::ostream* os) {
  *os << sigabbrev_np(c.signal) << " at " << stageName(c.stage);
}

class TerminationSignal : public Hostile, public ::testing::WithParamInterface<SignalCase> {};

// SIGTERM, SIGHUP and SIGQUIT end the program through its end sequence:
// exit 128 + n, the terminal's modes as they were, the cursor shown, and no
// key prompt.
TEST_P(TerminationSignal, EndsWithTheTerminalPutBack) {
  auto s = start();
  ASSERT_TRUE(reach(*s, GetParam().stage));
  s->run.signal(GetParam().signal);
  const auto end = s->run.waitForExit(kWait);
  ASSERT_TRUE(end) << "still running\n" << s->context();
  ASSERT_TRUE(end->exited) << "killed by signal " << end->signal;
  EXPECT_EQ(end->code, 128 + GetParam().signal);
  EXPECT_TRUE(s->modesAsBefore()) << "now " << describeModes(s->run.modes()) << "\nbefore "
                                  << describeModes(s->run.modesBefore());
  EXPECT_TRUE(s->cursorLeftShown());
  EXPECT_FALSE(s->screen.shows(kKeyPrompt)) << s->context();
}

std::vector<SignalCase> signalCases() {
  std::vector<SignalCase> cases;
  for (const int signal : {SIGTERM, SIGHUP, SIGQUIT}) {
    for (const Stage stage : {Stage::soundQuestion, Stage::title, Stage::guess, Stage::pause,
                              Stage::playAgain, Stage::results}) {
      cases.push_back({signal, stage});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Stages, TerminationSignal, ::testing::ValuesIn(signalCases()),
                         [](const auto& param) {
                           return std::string(sigabbrev_np(param.param.signal)) + "At" +
                                  stageName(param.param.stage);
                         });

// The terminal closed under the program (its window shut), then the hang-up
// signal: nothing can be written or read any more, and the program still
// ends with 129 at once.
class HangUp : public Hostile, public ::testing::WithParamInterface<Stage> {};

TEST_P(HangUp, EndsWith129) {
  auto s = start();
  ASSERT_TRUE(reach(*s, GetParam()));
  s->run.hangUp();
  s->run.signal(SIGHUP);
  const auto end = s->run.waitForExit(kWait);
  ASSERT_TRUE(end) << "still running after the hang-up";
  ASSERT_TRUE(end->exited) << "killed by signal " << end->signal;
  EXPECT_EQ(end->code, 128 + SIGHUP);
}

// With SIGHUP ignored, the closed terminal itself is the hang-up: its read
// ends, and the program ends as the signal would have ended it, instead of
// waiting for ever for keys that cannot come.
TEST_P(HangUp, EndsWith129WhenTheSignalIsIgnored) {
  PtyRunOptions o = options();
  o.hangUpIgnored = true;
  auto s = start(o);
  ASSERT_TRUE(reach(*s, GetParam()));
  s->run.hangUp();
  const auto end = s->run.waitForExit(kWait);
  ASSERT_TRUE(end) << "still running after the hang-up";
  ASSERT_TRUE(end->exited) << "killed by signal " << end->signal;
  EXPECT_EQ(end->code, 128 + SIGHUP);
}

INSTANTIATE_TEST_SUITE_P(Stages, HangUp, ::testing::Values(Stage::soundQuestion, Stage::guess, Stage::pause, Stage::results),
                         [](const auto& param) { return std::string(stageName(param.param)); });

// The keys are read and decoded by the program's one thread: at a prompt,
// before and after the sound question (answered no), it has no other.
TEST_F(Hostile, OneThreadAtThePrompts) {
  auto s = start();
  const auto threads = [&] {
    std::error_code error;
    const auto tasks = fs::directory_iterator("/proc/" + std::to_string(s->run.pid()) + "/task", error);
    return error ? -1 : static_cast<int>(std::distance(tasks, fs::directory_iterator()));
  };
  for (const Stage stage : {Stage::soundQuestion, Stage::guess}) {
    SCOPED_TRACE(stageName(stage));
    ASSERT_TRUE(reach(*s, stage));
    s->run.pumpUntilQuiet(0.2, 2);
    EXPECT_EQ(threads(), 1);
  }
  s->run.type("-1\r");
  ASSERT_TRUE(s->waitForText(kResults)) << s->context();
  finishFromResults(*s);
}

// A terminal smaller than 80x25: the program says what it needs and waits;
// once the terminal is large enough the game starts.
TEST_F(Hostile, TooSmallTerminalWaitsUntilLargeEnough) {
  PtyRunOptions o = options();
  o.rows = 20;
  o.columns = 60;
  auto s = start(o);
  ASSERT_TRUE(s->waitForText("this one has 60x20.")) << s->context();
  s->run.pumpUntilQuiet(0.2, 2);
  EXPECT_FALSE(s->screen.shows(kSoundQuestion));
  s->run.resize(25, 80);
  ASSERT_TRUE(s->waitForText(kSoundQuestion)) << s->context();
  ASSERT_TRUE(reach(*s, Stage::results));
  finishFromResults(*s);
}

TEST_F(Hostile, TerminationWhileTheTerminalIsTooSmall) {
  PtyRunOptions o = options();
  o.rows = 24;
  o.columns = 80;
  auto s = start(o);
  ASSERT_TRUE(s->waitForText("this one has 80x24.")) << s->context();
  s->run.signal(SIGTERM);
  const auto end = s->run.waitForExit(kWait);
  ASSERT_TRUE(end) << s->context();
  ASSERT_TRUE(end->exited) << "killed by signal " << end->signal;
  EXPECT_EQ(end->code, 128 + SIGTERM);
  EXPECT_TRUE(s->modesAsBefore()) << describeModes(s->run.modes());
  EXPECT_TRUE(s->cursorLeftShown());
}

// SIGINT is the break key: at a line input "*Break*" and the key prompt;
// one key, and the run ends with 0.
class BreakSignal : public Hostile, public ::testing::WithParamInterface<Stage> {};

TEST_P(BreakSignal, AtALineInput) {
  auto s = start();
  ASSERT_TRUE(reach(*s, GetParam()));
  s->run.signal(SIGINT);
  ASSERT_TRUE(s->waitForText("*Break*")) << s->context();
  ASSERT_TRUE(s->waitForText(kKeyPrompt)) << s->context();
  EXPECT_FALSE(s->run.ended());
  const auto end = answerKeyPrompt(*s);
  ASSERT_TRUE(end) << s->context();
  ASSERT_TRUE(end->exited) << "killed by signal " << end->signal;
  EXPECT_EQ(end->code, 0);
  EXPECT_TRUE(s->modesAsBefore()) << describeModes(s->run.modes());
  EXPECT_TRUE(s->cursorLeftShown());
}

INSTANTIATE_TEST_SUITE_P(Stages, BreakSignal,
                         ::testing::Values(Stage::soundQuestion, Stage::guess, Stage::playAgain),
                         [](const auto& param) { return std::string(stageName(param.param)); });

// A break on the results screen is never acted on: the space bar ends the
// run in order, with the closing notice.
TEST_F(Hostile, BreakOnTheResultsScreenIsNotActedOn) {
  auto s = start();
  ASSERT_TRUE(reach(*s, Stage::results));
  s->run.signal(SIGINT);
  s->run.pumpFor(0.2);
  EXPECT_FALSE(s->run.ended());
  finishFromResults(*s);
  EXPECT_FALSE(s->screen.shows("*Break*")) << s->context();
}

// Job control: while stopped the terminal has the modes the shell gave it;
// after SIGCONT the program's modes are back and the screen is drawn anew.
struct StopCase {
  const char* name;
  int signal;
  Stage stage;
  const char* shown;  // a text the redrawn screen must show
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class StopAndContinue : public Hostile, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopAndContinue, RedrawsAndGoesOn) {
  const StopCase& c = GetParam();
  auto s = start();
  ASSERT_TRUE(reach(*s, c.stage));
  ASSERT_TRUE(s->run.pumpUntilQuiet(0.1, 5));
  EXPECT_TRUE(s->modesRaw()) << describeModes(s->run.modes());
  s->run.signal(c.signal);
  ASSERT_TRUE(s->run.waitForStop(kWait)) << "not stopped";
  // SIGSTOP cannot be caught: only the other stops give the program the
  // chance to put the terminal back before it stops.
  if (c.signal != SIGSTOP) {
    EXPECT_TRUE(s->modesAsBefore()) << "while stopped " << describeModes(s->run.modes());
  }
  const std::size_t mark = s->run.output().size();
  s->run.signal(SIGCONT);
  ASSERT_TRUE(s->run.waitForContinue(kWait));

  // Everything written after the continue, on a blank terminal, gives the
  // whole screen again.
  Emulator fresh;
  std::size_t fed = mark;
  const bool redrawn = s->run.pumpUntil(
      [&] {
        fresh.feed(std::string_view(s->run.output()).substr(fed));
        fed = s->run.output().size();
        return fresh.shows(c.shown) && fresh.text() == s->screen.text();
      },
      kWait);
  EXPECT_TRUE(redrawn) << "after the continue:\n" << fresh.text() << "\n" << s->context();
  EXPECT_TRUE(s->modesRaw()) << describeModes(s->run.modes());

  // The run goes on.
  if (c.stage == Stage::soundQuestion) {
    s->run.type("n\r");
    ASSERT_TRUE(s->waitForText(kPlayfield)) << s->context();
  }
  s->run.type("-1\r");
  ASSERT_TRUE(s->waitForText(kResults)) << s->context();
  finishFromResults(*s);
}

INSTANTIATE_TEST_SUITE_P(
    Signals, StopAndContinue,
    ::testing::Values(StopCase{"TstpAtSoundQuestion", SIGTSTP, Stage::soundQuestion, kSoundQuestion},
                      StopCase{"TstpAtGuess", SIGTSTP, Stage::guess, kPlayfield},
                      StopCase{"TtinAtGuess", SIGTTIN, Stage::guess, kPlayfield},
                      StopCase{"TtouAtTitle", SIGTTOU, Stage::title, kPlayfield},
                      StopCase{"StopAtGuess", SIGSTOP, Stage::guess, kPlayfield}),
    [](const auto& param) { return std::string(param.param.name); });

// A game that leads its own session (`exec torva`, `xterm -e torva`) cannot
// be stopped: the kernel drops a stop signal for its orphaned process group.
// Such a stop leaves the game as it was: the terminal raw, Enter ending the
// line, the screen whole.
TEST_F(Hostile, AStopThatCannotHappenLeavesTheGameAsItWas) {
  PtyRunOptions o = options();
  o.leadsItsSession = true;
  auto s = start(o);
  ASSERT_TRUE(reach(*s, Stage::guess));
  for (const int stop : {SIGTSTP, SIGTTIN}) {
    SCOPED_TRACE(stop);
    s->run.signal(stop);
    s->run.pumpUntilQuiet(0.3, 5);
    EXPECT_FALSE(s->run.stopped());
    EXPECT_TRUE(s->modesRaw()) << describeModes(s->run.modes());
    EXPECT_TRUE(s->screen.shows(kPlayfield)) << s->context();
  }
  s->run.type("101\r");
  EXPECT_TRUE(s->waitForText("ERROR!!")) << s->context();
  s->run.type("-1\r");
  ASSERT_TRUE(s->waitForText(kResults)) << s->context();
  finishFromResults(*s);
  EXPECT_TRUE(s->modesAsBefore()) << describeModes(s->run.modes());
}

// Stopped, then continued in the background (bg): the game writes nothing
// on the terminal, which is the shell's now; it waits stopped, as a
// background job that reads the terminal does, until it is in the
// foreground again (fg), and then redraws and goes on.
TEST_F(Hostile, InTheBackgroundItWaitsStoppedUntilTheForeground) {
  auto s = start();
  ASSERT_TRUE(reach(*s, Stage::guess));
  ASSERT_TRUE(s->run.pumpUntilQuiet(0.1, 5));
  s->run.signal(SIGTSTP);
  ASSERT_TRUE(s->run.waitForStop(kWait)) << "not stopped";
  s->run.pumpFor(0.05);
  const std::size_t mark = s->run.output().size();

  s->run.background();
  ASSERT_TRUE(s->run.waitForContinue(kWait));
  EXPECT_TRUE(s->run.waitForStop(kWait)) << "running in the background";
  s->run.pumpFor(0.3);
  EXPECT_EQ(s->run.output().substr(mark), "") << "written from the background";
  EXPECT_TRUE(s->modesAsBefore()) << describeModes(s->run.modes());

  s->run.foreground();
  ASSERT_TRUE(s->run.waitForContinue(kWait));
  Emulator fresh;
  std::size_t fed = mark;
  const bool redrawn = s->run.pumpUntil(
      [&] {
        fresh.feed(std::string_view(s->run.output()).substr(fed));
        fed = s->run.output().size();
        return fresh.shows(kPlayfield) && fresh.text() == s->screen.text();
      },
      kWait);
  EXPECT_TRUE(redrawn) << "after fg:\n" << fresh.text() << "\n" << s->context();
  EXPECT_TRUE(s->modesRaw()) << describeModes(s->run.modes());
  s->run.type("-1\r");
  ASSERT_TRUE(s->waitForText(kResults)) << s->context();
  finishFromResults(*s);
}

// A termination request that comes while the program is stopped acts once
// it continues: exit 143, the terminal as before.
TEST_F(Hostile, TerminationWhileStopped) {
  auto s = start();
  ASSERT_TRUE(reach(*s, Stage::guess));
  s->run.signal(SIGTSTP);
  ASSERT_TRUE(s->run.waitForStop(kWait));
  s->run.signal(SIGTERM);
  s->run.signal(SIGCONT);
  const auto end = s->run.waitForExit(kWait);
  ASSERT_TRUE(end) << s->context();
  ASSERT_TRUE(end->exited) << "killed by signal " << end->signal;
  EXPECT_EQ(end->code, 128 + SIGTERM);
  EXPECT_TRUE(s->modesAsBefore()) << describeModes(s->run.modes());
  EXPECT_TRUE(s->cursorLeftShown());
}

// A termination request at the key prompt of an error report ends the wait;
// the run ends with the status of the error it was reporting.
TEST_F(Hostile, TerminationAtTheKeyPrompt) {
  fs::remove(dir_ / "TITLE.DSC");
  auto s = start();
  ASSERT_TRUE(reach(*s, Stage::title));
  ASSERT_TRUE(s->waitForText("File not found in module TORVA    at address ")) << s->context();
  ASSERT_TRUE(s->waitForText(kKeyPrompt)) << s->context();
  s->run.signal(SIGTERM);
  const auto end = s->run.waitForExit(kWait);
  ASSERT_TRUE(end) << s->context();
  ASSERT_TRUE(end->exited) << "killed by signal " << end->signal;
  EXPECT_EQ(end->code, 53);
  EXPECT_TRUE(s->modesAsBefore()) << describeModes(s->run.modes());
  EXPECT_TRUE(s->cursorLeftShown());
}

// On a terminal with the kitty keyboard protocol the program pushes its
// flags and pops them again before a stop and at the end, so the shell gets
// its keys back as it had them.
TEST_F(Hostile, KittyFlagsPoppedAtStopAndEnd) {
  const std::string push = "\x1b[>31u", pop = "\x1b[<u";
  Session s(options(), true);
  ASSERT_TRUE(s.waitForText(kSoundQuestion)) << s.context();
  // The flags go out when the terminal's answer comes, which the first
  // screen does not wait for.
  ASSERT_TRUE(s.run.pumpUntil([&] { return s.run.output().find(push) != std::string::npos; }, kWait))
      << "the protocol is not used";
  // Keys arrive in the protocol's form: "n", then Enter.
  s.run.type("\x1b[110u\x1b[13u");
  ASSERT_TRUE(s.waitForText(kPlayfield)) << s.context();

  s.run.signal(SIGTSTP);
  ASSERT_TRUE(s.run.waitForStop(kWait));
  s.run.pumpFor(0.05);
  EXPECT_GT(s.run.output().rfind(pop), s.run.output().rfind(push)) << "pushed while stopped";
  s.run.signal(SIGCONT);
  ASSERT_TRUE(s.run.waitForContinue(kWait));
  ASSERT_TRUE(s.run.pumpUntil([&] { return s.run.output().rfind(push) > s.run.output().rfind(pop); }, kWait))
      << "not pushed again after the continue";

  s.run.signal(SIGTERM);
  const auto end = s.run.waitForExit(kWait);
  ASSERT_TRUE(end) << s.context();
  EXPECT_EQ(end->code, 128 + SIGTERM);
  EXPECT_GT(s.run.output().rfind(pop), s.run.output().rfind(push)) << "left pushed";
  EXPECT_TRUE(s.modesAsBefore()) << describeModes(s.run.modes());
  EXPECT_TRUE(s.cursorLeftShown());
}

// --- Signals that end the program ---------------------------------------------

// Every other signal whose default action ends the process: the terminal
// is put back first (modes, cursor, the kitty flags popped), then the
// signal takes its course, so the status still names it.
class EndingSignal : public Hostile, public ::testing::WithParamInterface<int> {};

TEST_P(EndingSignal, PutsTheTerminalBackThenEndsAsTheSignal) {
  const std::string push = "\x1b[>31u", pop = "\x1b[<u";
  Session s(options(), true);
  ASSERT_TRUE(reach(s, Stage::guess));
  ASSERT_TRUE(s.run.pumpUntilQuiet(0.1, 5));
  ASSERT_NE(s.run.output().find(push), std::string::npos);
  s.run.signal(GetParam());
  const auto end = s.run.waitForExit(kWait);
  ASSERT_TRUE(end) << "still running\n" << s.context();
  EXPECT_FALSE(end->exited) << "exit " << end->code;
  EXPECT_EQ(end->signal, GetParam());
  EXPECT_TRUE(s.modesAsBefore()) << describeModes(s.run.modes());
  EXPECT_TRUE(s.cursorLeftShown());
  EXPECT_GT(s.run.output().rfind(pop), s.run.output().rfind(push)) << "left pushed";
}

INSTANTIATE_TEST_SUITE_P(Signals, EndingSignal,
                         ::testing::Values(SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ,
                                           SIGILL, SIGTRAP, SIGSYS, SIGSTKFLT, SIGPWR, SIGIO, SIGSEGV,
                                           SIGBUS, SIGFPE, SIGABRT, SIGRTMIN + 1),
                         [](const auto& param) {
                           const char* name = sigabbrev_np(param.param);
                           return name ? std::string(name) : "RT" + std::to_string(param.param);
                         });

// A redirected standard output that grows past the file size limit (as
// `(ulimit -f 1; ./torva > out.txt)`): SIGXFSZ ends the program, with the
// terminal put back.
TEST_F(Hostile, FileSizeLimitOfARedirectedOutput) {
  PtyRunOptions o = options();
  o.outputFile = "out.txt";
  o.fileSizeLimit = 16;  // the start's three new lines fit, the playfield's text does not
  auto s = start(o);
  ASSERT_TRUE(s->run.pumpUntil([&] { return fs::exists(dir_ / "out.txt") && fs::file_size(dir_ / "out.txt") > 0; },
                               kWait));
  s->run.type("n\r");
  const auto end = s->run.waitForExit(kWait);
  ASSERT_TRUE(end) << "still running\n" << s->context();
  EXPECT_FALSE(end->exited) << "exit " << end->code;
  EXPECT_EQ(end->signal, SIGXFSZ);
  EXPECT_TRUE(s->modesAsBefore()) << describeModes(s->run.modes());
  EXPECT_TRUE(s->cursorLeftShown());
}

// --- Other code in the process --------------------------------------------------

// The library preloaded into the program to stand for other code in it
// (tests/e2e/preload_helper.cpp).
PtyRunOptions withHelper(PtyRunOptions o, const std::vector<std::string>& settings) {
  o.environment.push_back("LD_PRELOAD=" + buildDirectory() + "/tests/libtorva_test_preload.so");
  // A sanitizer's run-time wants to be the first library; the helper comes before it.
  o.environment.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
  for (const std::string& setting : settings) o.environment.push_back(setting);
  return o;
}

// What the program wrote after it gave the terminal back: after the last
// switch that shows the cursor again.
std::string afterTheEnd(const std::string& output) {
  const std::size_t shown = output.rfind("\x1b[?25h");
  return shown == std::string::npos ? output : output.substr(shown + 6);
}

// The printable text of terminal output: escape sequences and line breaks
// left out.
std::string printable(std::string_view bytes) {
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b == 0x1b && i + 1 < bytes.size() && bytes[i + 1] == '[') {
      for (i += 2; i < bytes.size() && !(bytes[i] >= 0x40 && bytes[i] <= 0x7e); ++i) {
      }
    } else if (b >= ' ' && b != 0x7f) {
      text += static_cast<char>(b);
    }
  }
  return text;
}

std::string withoutTrailingBlanks(std::string row) {
  row.erase(row.find_last_not_of(' ') + 1);
  return row;
}

// The screen after the end: the picture of `reference` (the same run
// without other output), scrolled up by as many rows as are needed, and
// below it nothing but the text of `tail`, what came after the terminal
// was given back.
::testing::AssertionResult pictureWithTextBelow(const Emulator& now, const Emulator& reference,
                                                std::string_view tail) {
  const std::string text = printable(tail);
  const std::string blank(80, ' ');
  for (int scrolled = 0; scrolled < 25; ++scrolled) {
    bool fits = true;
    for (int r = 1; r <= 25 && fits; ++r) {
      const std::string want = r + scrolled <= 25 ? reference.row(r + scrolled) : blank;
      const std::string got = now.row(r);
      fits = got == want || (want == blank && text.find(withoutTrailingBlanks(got)) != std::string::npos);
    }
    if (fits) return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "after the end:\n" << now.text() << "the same run without others:\n"
                                       << reference.text() << "written after the end: " << ::testing::PrintToString(tail);
}

std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

// A run to the guess prompt, then -1 and the space bar: the orderly end.
void quitFromTheGuess(Session& s) {
  s.run.type("-1\r");
  ASSERT_TRUE(s.waitForText(kResults)) << s.context();
  finishFromResults(s);
}

// Other code writing to standard error and standard output from a thread
// of its own while the game runs: the screen stays cell for cell the frame
// the game drew, and the text is shown below the game after the end.
// (Builds with a sanitizer leave standard error to the sanitizer: there the
// other code writes to standard output only.)
TEST_F(Hostile, OutputOfOtherCodeIsShownBelowTheGameAfterTheEnd) {
  const bool errorToo = StandardStreamsCapture::kCapturesStandardError;
  auto reference = start();
  ASSERT_TRUE(reach(*reference, Stage::guess));
  quitFromTheGuess(*reference);

  auto s = start(withHelper(options(), {"TORVA_TEST_NOISE=noise.go",
                                        std::string("TORVA_TEST_NOISE_FDS=") + (errorToo ? "2,1" : "1")}));
  ASSERT_TRUE(reach(*s, Stage::guess));
  ASSERT_TRUE(s->run.pumpUntilQuiet(0.1, 5));
  const std::string frame = s->screen.cells();
  writeFile("noise.go", "");
  ASSERT_TRUE(s->run.pumpUntil([&] { return fs::exists(dir_ / "noise.go.done"); }, kWait));
  s->run.pumpUntilQuiet(0.1, 2);
  EXPECT_TRUE(s->screen.cells() == frame) << "the frame drawn over\n" << s->context();
  quitFromTheGuess(*s);

  const std::string tail = afterTheEnd(s->run.output());
  std::vector<std::string> lines = {"noise on standard output, line 1\n", "noise on standard output, line 2\n"};
  if (errorToo) {
    lines.push_back("noise on standard error, line 1\n");
    lines.push_back("noise on standard error, line 2\n");
  }
  for (const std::string& line : lines) {
    EXPECT_EQ(occurrences(s->run.output(), line.substr(0, line.size() - 1)), 1u) << line;
    EXPECT_NE(tail.find(line.substr(0, line.size() - 1)), std::string::npos) << line << " not after the end";
  }
  EXPECT_TRUE(pictureWithTextBelow(s->screen, reference->screen, tail));
}

// A Ctrl+C or Ctrl+\\ that comes once the terminal's modes are back (they are
// signals again then), or any kill, that comes before the program has
// exited does not change its exit status. The helper has them sent at the
// very end of the process.
struct ExitCase {
  const char* name;
  bool missingTitle;  // the run ends with an error report instead
  int code;
};

void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.name; }

class SignalWhileExiting : public Hostile, public ::testing::WithParamInterface<ExitCase> {};

TEST_P(SignalWhileExiting, LeavesTheStatusAsItIs) {
  const ExitCase& c = GetParam();
  if (c.missingTitle) fs::remove(dir_ / "TITLE.DSC");
  // Ctrl+C and Ctrl+\\ on the terminal given back, and whatever else would
  // end the program from outside: a fault's signal, a broken pipe's, a
  // limit's, a real-time one.
  std::string signals;
  for (const int n : {SIGINT, SIGQUIT, SIGTERM, SIGABRT, SIGSEGV, SIGPIPE, SIGUSR1, SIGXCPU, SIGRTMIN + 3}) {
    signals += (signals.empty() ? "" : ",") + std::to_string(n);
  }
  auto s = start(withHelper(options(), {"TORVA_TEST_RAISE_AT_EXIT=" + signals}));
  if (!c.missingTitle) {
    ASSERT_TRUE(reach(*s, Stage::guess));
    quitFromTheGuess(*s);
    return;
  }
  ASSERT_TRUE(reach(*s, Stage::title));
  ASSERT_TRUE(s->waitForText(kKeyPrompt)) << s->context();
  const auto end = answerKeyPrompt(*s);
  ASSERT_TRUE(end) << s->context();
  EXPECT_TRUE(end->exited) << "killed by signal " << end->signal;
  EXPECT_EQ(end->code, c.code);
  EXPECT_TRUE(s->modesAsBefore()) << describeModes(s->run.modes());
}

INSTANTIATE_TEST_SUITE_P(Ends, SignalWhileExiting,
                         ::testing::Values(ExitCase{"Orderly", false, 0}, ExitCase{"ErrorReport", true, 53}),
                         [](const auto& param) { return std::string(param.param.name); });

// A device that cannot even be made (no descriptor left for the wake-up
// event) is a start-up failure, reported as such, not a crash.
TEST_F(Hostile, DeviceThatCannotBeMadeIsAStartUpFailure) {
  auto s = start(withHelper(options(), {"TORVA_TEST_FAIL_EVENTFD=1"}));
  const auto end = s->run.waitForExit(kWait);
  ASSERT_TRUE(end) << "still running\n" << s->context();
  ASSERT_TRUE(end->exited) << "killed by signal " << end->signal;
  EXPECT_EQ(end->code, 1);
  EXPECT_TRUE(s->screen.shows("Error during run-time initialization")) << s->context();
  // What failed is said on standard error.
  EXPECT_TRUE(s->screen.shows("torva: eventfd: ")) << s->context();
  EXPECT_TRUE(s->modesAsBefore()) << describeModes(s->run.modes());
}

// --- Standard output that fails ------------------------------------------------------

// Standard output redirected to a device that takes nothing: the write fault
// of a device, 25 "Device fault", reported on standard error (the terminal
// here) once the terminal is given back.
TEST_F(Hostile, StandardOutputThatFailsIsADeviceFault) {
  PtyRunOptions o = options();
  o.outputFile = "/dev/full";
  auto s = start(o);
  const auto end = s->run.waitForExit(kWait);
  ASSERT_TRUE(end) << "still running\n" << s->context();
  ASSERT_TRUE(end->exited) << "killed by signal " << end->signal;
  EXPECT_EQ(end->code, 25);
  const std::string report = "Device fault in module TORVA    at address ";
  EXPECT_TRUE(s->screen.shows(report)) << s->context();
  EXPECT_NE(afterTheEnd(s->run.output()).find(report), std::string::npos);
  EXPECT_FALSE(s->screen.shows(kKeyPrompt));
  EXPECT_TRUE(s->modesAsBefore()) << describeModes(s->run.modes());
  EXPECT_TRUE(s->cursorLeftShown());
}

// Standard output and error into a pipe whose reader has gone (torva 2>&1 |
// head): the write fault, 25, even though its report cannot be written.
TEST_F(Hostile, StandardOutputAndErrorIntoADeadPipeIsADeviceFault) {
  PtyRunOptions o = options();
  o.outputToDeadPipe = true;
  auto s = start(o);
  const auto end = s->run.waitForExit(kWait);
  ASSERT_TRUE(end) << "still running\n" << s->context();
  ASSERT_TRUE(end->exited) << "killed by signal " << end->signal;
  EXPECT_EQ(end->code, 25);
  EXPECT_TRUE(s->modesAsBefore()) << describeModes(s->run.modes());
}

// --- No audio device -------------------------------------------------------------

// With sound chosen and no sound card, the game plays silently with the
// same flow. An audio library that complains (PipeWire without its settings
// file, no server to answer) does not reach the screen: the whole screen is
// the frame the game drew, as in the same run without sound, and what the
// library said is shown below the game after the end.
TEST_F(Hostile, SoundChosenWithoutAnAudioDevice) {
  std::string settings = (dir_ / "no-pipewire-settings-XXXXXX").string();
  ASSERT_NE(::mkdtemp(settings.data()), nullptr);
  PtyRunOptions o = options();
  o.environment = {"PULSE_SERVER=unix:/nonexistent", "PIPEWIRE_CONFIG_DIR=" + settings};
  // A terminal without back-colour erase: the game never clears it to draw
  // a frame, so nothing it draws later wipes out text that got between.
  o.term = "tmux-256color";

  const auto play = [&](Session& s, const char* answer) {
    ASSERT_TRUE(s.waitForText(kSoundQuestion));
    s.run.type(answer);
    ASSERT_TRUE(s.waitForText(kPlayfield)) << s.context();
    s.run.type("200\r");  // out of range: the beep
    ASSERT_TRUE(s.waitForText("ERROR!!")) << s.context();
    std::string nine;
    for (int i = 0; i < 9; ++i) nine += "0\r";
    s.run.type(nine);  // a loss: the beep again
    ASSERT_TRUE(s.waitForText(kLost)) << s.context();
    s.run.type(kF1);
    ASSERT_TRUE(s.waitForText(kPlayAgain)) << s.context();
    s.run.type("n\r");
    ASSERT_TRUE(s.waitForText(kResults)) << s.context();
    ASSERT_TRUE(s.run.pumpUntilQuiet(0.1, 5));
  };
  auto silent = start(o);
  play(*silent, "n\r");
  auto s = start(o);
  play(*s, "y\r");
  const bool sameScreen = s->screen.cells() == silent->screen.cells();
  const std::string shown = s->screen.text();
  finishFromResults(*silent);
  finishFromResults(*s);
  if (!StandardStreamsCapture::kCapturesStandardError) {
    GTEST_SKIP() << "a build with a sanitizer leaves standard error, where the library writes, on the terminal";
  }
  EXPECT_TRUE(sameScreen) << "with sound, before the end:\n" << shown;
  EXPECT_TRUE(pictureWithTextBelow(s->screen, silent->screen, afterTheEnd(s->run.output())));
}

}  // namespace
}  // namespace torva

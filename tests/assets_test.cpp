// The game's two pictures as the build makes them, and the dscimage tool
// that makes them: the full-screen header, the playfield's empty places for
// the game's texts, and the round trips between the text form and images.

#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "console/ScreenImage.h"
#include "support/BuildTree.h"

namespace torva {
namespace {

// A file that cannot be opened gives an empty string and no error, so callers notice it through a
// size or content check.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The temporary stream ends with the statement, which flushes and closes the file before the tool
// is run on it.
void writeFile(const std::string& path, const std::string& contents) {
  std::ofstream(path, std::ios::binary) << contents;
}

// Each test gets its own work directory, so file names like image.dsc can be reused between tests.
// SetUp must find the build tree first, because the tool, the built pictures and the source path
// are all reached through it.
class AssetsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const BuildTree tree = findBuildTree();
    ASSERT_TRUE(tree) << tree.problem;
    build_ = tree.directory.string();
    // The source tree, as the build's cache records it.
    std::istringstream cache(readFile(build_ + "/CMakeCache.txt"));
    // The key has to stand at the start of a line: "torva_SOURCE_DIR:STATIC=/src/torva" gives
    // "/src/torva". An unreadable cache yields no lines and leaves source_ empty, which the
    // assertion after the loop reports.
    for (std::string line; std::getline(cache, line);) {
      const std::string key = "torva_SOURCE_DIR:STATIC=";
      if (line.rfind(key, 0) == 0) source_ = line.substr(key.size());
    }
    ASSERT_FALSE(source_.empty()) << "no source directory in " << build_ << "/CMakeCache.txt";
    // mkdtemp writes the generated name over the X's, so this must be a writable array. work_ is
    // set only once the directory exists.
    char pattern[] = "/tmp/torva-assets-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    work_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    // TearDown also runs when SetUp stopped at a failed assertion, and work_ is still empty then.
    // The error_code overload reports a failed removal without throwing.
    if (!work_.empty()) std::filesystem::remove_all(work_, ignored);
  }

  // Runs the tool; returns its exit status, its standard output in `out`.
  int tool(const std::string& arguments, std::string* out = nullptr) {
    // The shell splits this line, so callers pass paths already in quotes. Each run overwrites the
    // stderr file, so errors() gives the messages of the latest run only.
    const std::string command = "'" + build_ + "/dscimage' " + arguments + " 2>'" + work_ + "/stderr'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return -1;
    std::string text;
    char buffer[4096];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, n);
    // The output has been read to its end by now, so the tool cannot be left blocked on a full
    // pipe while pclose waits for it.
    const int status = ::pclose(pipe);
    if (out) *out = text;
    // A tool killed by a signal gives -1, which matches neither the 0 nor the 1 that the tests
    // expect.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string errors() { return readFile(work_ + "/stderr"); }
  // Quoted for the shell, so for tool() arguments only; readFile and writeFile need the bare path.
  std::string in(const std::string& name) { return "'" + work_ + "/" + name + "'"; }

  std::string build_, source_, work_;
};

// The explicit length is needed because the header contains zero bytes: without it the string
// would end after the first byte.
const std::string kFullScreenHeader("\xFD\x00\xB8\x00\x00\xA0\x0F", 7);

TEST_F(AssetsTest, BuiltPicturesAreFullScreenImages) {
  for (const char* name : {"TITLE.DSC", "SCREEN.DSC"}) {
    const std::string image = readFile(build_ + "/" + name);
    // 7 header bytes and 25 rows of 80 cells, two bytes a cell: 7 + 4000.
    EXPECT_EQ(image.size(), 4007u) << name;
    EXPECT_EQ(image.substr(0, 7), kFullScreenHeader) << name;
  }
}

TEST_F(AssetsTest, ThePlayfieldLeavesTheGamesPlacesBlankOnBlack) {
  const std::string image = readFile(build_ + "/SCREEN.DSC");
  ASSERT_EQ(image.size(), 4007u);
  struct Place {
    int row, first, last;
    const char* what;
  };
  for (const Place p : {Place{9, 37, 39, "the guess"}, Place{11, 39, 42, "HIGH or LOW"},
                        Place{14, 25, 46, "the message line"}, Place{17, 33, 35, "the game number"},
                        Place{17, 56, 58, "the wrong-guess count"}}) {
    for (int column = p.first; column <= p.last; ++column) {
      const std::size_t at = 7 + static_cast<std::size_t>(cellOffset(p.row, column));
      EXPECT_EQ(static_cast<std::uint8_t>(image[at]), 32) << p.what << ", row " << p.row << " column " << column;
      // The high four bits hold the background and blink. The foreground may be anything, since a
      // blank does not show it: 0x07 passes, 0x17 does not.
      EXPECT_EQ(static_cast<std::uint8_t>(image[at + 1]) & 0xF0, 0)
          << p.what << ", row " << p.row << " column " << column;
    }
  }
}

TEST_F(AssetsTest, SourcesSurviveCompileThenDecompile) {
  for (const char* name : {"title", "screen"}) {
    const std::string source = source_ + "/assets/" + name + ".txt";
    ASSERT_EQ(tool("compile '" + source + "' " + in("image.dsc")), 0) << errors();
    ASSERT_EQ(tool("decompile " + in("image.dsc") + " " + in("again.txt")), 0) << errors();
    EXPECT_EQ(readFile(work_ + "/again.txt"), readFile(source)) << name;
    // The build's picture is this source's image.
    const std::string built = build_ + "/" + (std::string(name) == "title" ? "TITLE.DSC" : "SCREEN.DSC");
    // This also fails when a source was edited and the pictures were not built again.
    EXPECT_EQ(readFile(work_ + "/image.dsc"), readFile(built)) << name;
  }
}

TEST_F(AssetsTest, EveryCharacterAndAttributeSurvivesDecompileThenCompile) {
  std::string image = kFullScreenHeader;
  for (int i = 0; i < 2000; ++i) {
    image += static_cast<char>(i % 256);
    // 37 is odd, so 256 cells in a row take every attribute value once, in another order than the
    // characters: cell 7 gets 259 % 256 = 3.
    image += static_cast<char>((i * 37) % 256);
  }
  // Blanks at the ends of rows, where the text form leaves them out.
  for (int column = 70; column <= 80; ++column) image[7 + cellOffset(3, column)] = ' ';
  writeFile(work_ + "/all.dsc", image);
  ASSERT_EQ(tool("decompile " + in("all.dsc") + " " + in("all.txt")), 0) << errors();
  ASSERT_EQ(tool("compile " + in("all.txt") + " " + in("back.dsc")), 0) << errors();
  EXPECT_EQ(readFile(work_ + "/back.dsc"), image);

  // Without a background or blink the text form has no background layer.
  std::string plain = kFullScreenHeader;
  // The braces make a string of two characters; parentheses would mean 120 copies of the second. i
  // % 16 keeps the high four bits zero.
  for (int i = 0; i < 2000; ++i) plain += std::string{'x', static_cast<char>(i % 16)};
  writeFile(work_ + "/plain.dsc", plain);
  ASSERT_EQ(tool("decompile " + in("plain.dsc") + " " + in("plain.txt")), 0) << errors();
  EXPECT_EQ(readFile(work_ + "/plain.txt").find("\n[background]\n"), std::string::npos);
  ASSERT_EQ(tool("compile " + in("plain.txt") + " " + in("plain2.dsc")), 0) << errors();
  EXPECT_EQ(readFile(work_ + "/plain2.dsc"), plain);
}

// A minimal source: `rows` character lines and foreground lines.
std::string source(const std::string& characters, const std::string& foreground, int rows = 25) {
  std::string out = "[characters]\n";
  for (int i = 0; i < rows; ++i) out += characters + "\n";
  out += "[foreground]\n";
  for (int i = 0; i < rows; ++i) out += foreground + "\n";
  return out;
}

TEST_F(AssetsTest, CompileRefusesBrokenSources) {
  // A valid colour line, so that a case using it fails only for the defect it names.
  const std::string grey(80, '7');
  struct Case {
    const char* what;
    std::string text;
    const char* message;
  };
  const Case cases[] = {
      {"a glyph outside the PC set", source("caf\xC3\xA9 \xE2\x82\xAC", grey), "U+20AC"},
      {"a tab", source("a\tb", grey), "U+0009"},
      {"81 characters", source(std::string(81, 'x'), grey), "more than 80"},
      {"a short colour line", source("x", std::string(79, '7')), "exactly 80"},
      {"a colour that is not hex", source("x", std::string(79, '7') + "G"), "not a hex digit"},
      {"too few rows", "[characters]\n" + std::string(24, '\n'), "needs 25 lines"},
      {"no colours", "[characters]\n" + std::string(25, '\n'), "no [foreground]"},
      {"an unknown section", "[pictures]\n", "expected"},
      {"a layer twice", source("x", grey) + "[foreground]\n", "twice"},
  };
  for (const Case& c : cases) {
    writeFile(work_ + "/bad.txt", c.text);
    // Exactly 1 is a refusal; a crash would give -1.
    EXPECT_EQ(tool("compile " + in("bad.txt") + " " + in("bad.dsc")), 1) << c.what;
    EXPECT_NE(errors().find(c.message), std::string::npos) << c.what << ": " << errors();
  }
  // A valid one with comments, CR LF line ends and a background layer.
  std::string good = "# comment\r\n\r\n" + source("\xE2\x95\x94\xE2\x96\x88 x", grey) + "\n[background]\n";
  for (int i = 0; i < 25; ++i) good += std::string(79, '0') + "9\r\n";
  writeFile(work_ + "/good.txt", good);
  ASSERT_EQ(tool("compile " + in("good.txt") + " " + in("good.dsc")), 0) << errors();
  const std::string image = readFile(work_ + "/good.dsc");
  ASSERT_EQ(image.size(), 4007u);
  // The box corner and the block become single bytes, and each cell's attribute is background 0
  // with foreground 7.
  EXPECT_EQ(image.substr(7, 8), std::string("\xC9\x07\xDB\x07 \x07x\x07", 8));
  // The text has only four characters, so column 80 is padding, yet it keeps its colours:
  // background digit 9 and foreground digit 7 make 0x97.
  EXPECT_EQ(static_cast<std::uint8_t>(image[7 + cellOffset(1, 80) + 1]), 0x97);  // blinking on blue
}

TEST_F(AssetsTest, ShowDrawsTheCellsInThePcColours) {
  std::string image = kFullScreenHeader;
  for (int i = 0; i < 2000; ++i) image += std::string("\xB1\x1E");  // yellow shade on blue
  writeFile(work_ + "/shade.dsc", image);
  std::string out;
  ASSERT_EQ(tool("show " + in("shade.dsc"), &out), 0) << errors();
  // Yellow (14) is the terminal's bright yellow 93, blue (1) its blue 44.
  EXPECT_NE(out.find("\x1b[0;93;44m\xE2\x96\x92\xE2\x96\x92"), std::string::npos);
  // One line end for each of the 25 rows.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 25);

  // A partial image is shown over a blank screen and reported.
  writeFile(work_ + "/short.dsc", image.substr(0, 7 + 160));
  // 160 bytes are the 80 cells of the first row.
  ASSERT_EQ(tool("show " + in("short.dsc"), &out), 1);
  EXPECT_NE(errors().find("only 160 of 4000"), std::string::npos) << errors();
  // Shorter than the 7-byte header, so there is no image to show even in part.
  writeFile(work_ + "/tiny.dsc", "\xFD\x00");
  EXPECT_EQ(tool("show " + in("tiny.dsc"), &out), 1);
  EXPECT_EQ(tool("show " + in("missing.dsc"), &out), 1);
}

}  // namespace
}  // namespace torva

// The screen image loader on the memory platform: name checks, the header
// and data reads, partial loads, destinations outside the screen, and the
// screen state a load must leave alone.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "console/Console.h"
#include "console/ScreenImage.h"
#include "support/TestMachine.h"

namespace torva {

namespace {

// Builds screen image files in memory, loads them through the console and compares the screen
// cells byte by byte with what should have landed. header() and data() make the file contents, and
// load() turns the way a load ends into a number, so one comparison covers success and failure.
// The two parameterized suites run tables of names and of file contents; the single tests after
// them cover address wrapping, the cursor, failed opens and reads that fail partway.
std::string header(std::uint8_t kind, std::uint16_t segment, std::uint16_t offset, std::uint16_t length) {
  std::uint8_t bytes[kScreenImageHeaderSize];
  encodeScreenImageHeader({kind, segment, offset, length}, bytes);
  // The length is passed because the header holds zero bytes, for example in an offset of 0; a
  // string built from the pointer alone would stop at the first of them.
  return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

// Data bytes that differ from their neighbours and from the fill pattern.
std::string data(std::size_t count, std::uint8_t seed = 1) {
  std::string out(count, '\0');
  // The values run from 1 to 251, so no data byte is zero, and they repeat only after 251 bytes.
  // With seed 1 they start 2, 9, 16, so a picture placed one byte off does not match.
  for (std::size_t i = 0; i < count; ++i) out[i] = static_cast<char>((seed + i * 7) % 251 + 1);
  return out;
}

// The number the load ended with, or 0 when it returned.
int load(Console& console, std::string_view name) {
  try {
    console.images.loadScreenImage(name);
  } catch (const ProgramEnd& end) {
    // A load may end the program only with a numbered error. An orderly end or a break would
    // otherwise pass for an error number here.
    EXPECT_EQ(end.cause, ProgramEnd::Cause::numberedError);
    return numberOf(end.errorNumber);
  }
  return 0;
}

// ---------------------------------------------------------------- names

struct NameCase {
  std::string name;
  int error;
};

// GoogleTest finds this by argument-dependent lookup and uses it to show the parameter in its
// messages.
void PrintTo(const NameCase& c, std::ostream* os) { *os << '"' << c.name << "\" gives " << c.error; }

class ScreenImageNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(ScreenImageNames, AreCheckedBeforeAnyOpen) {
  const NameCase& c = GetParam();
  EXPECT_EQ(checkScreenImageName(c.name), c.error) << "name: " << c.name;

  TestMachine m;
  // The file is there even for names that must be refused, so a refusal cannot be mistaken for a
  // file not found (53). Its length field is 0, so the header alone makes a complete load.
  m.machine.files.add(c.name.empty() ? "X" : c.name, header(0xFD, 0xB800, 0, 0));
  const int error = load(m.console, c.name);
  if (c.error != 0) {
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(m.machine.files.opens(), 0) << "a refused name must not reach the file system";
  } else {
    EXPECT_EQ(error, 0);
    EXPECT_EQ(m.machine.files.opens(), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ScreenImageNames,
    ::testing::Values(
        NameCase{"", 52},
        // Devices: four letters in any case and a colon as the fifth character.
        NameCase{"KYBD:", 5}, NameCase{"scrn:", 5}, NameCase{"Cons:", 5}, NameCase{"COM1:", 5},
        NameCase{"com2:", 5}, NameCase{"LPT1:", 5}, NameCase{"lpt2:", 5}, NameCase{"LPT3:", 5},
        NameCase{"PIPE:", 5}, NameCase{"KYBD:TITLE.DSC", 5},
        // Not devices: the colon is then a reserved character.
        NameCase{"COM3:", 64}, NameCase{"KYB:", 64}, NameCase{"C:KYBD:", 64},
        NameCase{"KYBD", 0}, NameCase{"LPT1.DSC", 0},
        // Wildcards count in the last part only.
        NameCase{"*.DSC", 64}, NameCase{"TITLE.DS?", 64}, NameCase{"DIR\\T*.DSC", 64},
        NameCase{"D*R\\TITLE.DSC", 0}, NameCase{"D?R/TITLE.DSC", 0},
        // Two dots in one part, except "." and "..".
        NameCase{"A.B.C", 64}, NameCase{"DIR.X.Y\\TITLE.DSC", 64}, NameCase{"...\\TITLE.DSC", 64},
        NameCase{"..\\TITLE.DSC", 0}, NameCase{"./TITLE.DSC", 0}, NameCase{"A.B/C.D", 0},
        // Control characters and reserved characters, after an optional drive.
        NameCase{std::string("TI\x01TLE.DSC"), 64}, NameCase{std::string("TITLE\x1F"), 64},
        NameCase{"TI\"TLE.DSC", 64}, NameCase{"A+B", 64}, NameCase{"A,B", 64}, NameCase{"A;B", 64},
        NameCase{"A<B", 64}, NameCase{"A=B", 64}, NameCase{"A>B", 64}, NameCase{"A[B", 64},
        NameCase{"A]B", 64}, NameCase{"A|B", 64}, NameCase{"C:A:B", 64}, NameCase{"1:TITLE.DSC", 64},
        NameCase{"C:TITLE.DSC", 0}, NameCase{"c:\\GAMES\\TITLE.DSC", 0},
        // Ordinary names, bytes above 127 included.
        NameCase{"TITLE.DSC", 0}, NameCase{"screen.dsc", 0}, NameCase{"\x80\xE9.DSC", 0},
        NameCase{"LONGFILENAME.DSC", 0}),
    // Names hold bytes that cannot name a test: number the cases instead.
    [](const auto& p) {
      // GoogleTest wants unique names of letters, digits and underscores; the index makes them
      // unique. The first case becomes case0_error52.
      return "case" + std::to_string(p.index) + "_error" + std::to_string(p.param.error);
    });

// ---------------------------------------------------------------- loads

constexpr std::uint8_t kFill = 0xB1;       // the cells before a load: shade
// Differs from colour 3, which the test sets before the load, so a cell repainted in the current
// colour would show.
constexpr std::uint8_t kFillColour = 0x5A;

struct LoadCase {
  std::string label;
  std::string contents;
  int error;
  // The first data byte's cell offset and how many data bytes land from
  // there; every other cell keeps its fill.
  std::size_t firstCell;
  // Counts the bytes that reach the screen, not those in the file: for 20 bytes at offset 3990 it
  // is 10.
  std::size_t placed;
  // The sizes asked for, in order, not the bytes delivered: a file with 1000 data bytes still
  // lists 7 and 4000.
  std::vector<std::size_t> reads;
};

// A picture for all 80 x 25 cells at two bytes each, hence the length of 4000 whatever the file
// really holds. The tail follows the data and must never land, since the loader asks for no more
// than the header's length.
LoadCase fullScreen(std::string label, std::string tail, std::size_t dataBytes, int error,
                    std::uint8_t kind = 0xFD) {
  return {std::move(label), header(kind, 0xB800, 0, 4000) + data(dataBytes) + tail, error, 0,
          std::min<std::size_t>(dataBytes, 4000), {7, 4000}};
}

std::vector<LoadCase> loadCases() {
  std::vector<LoadCase> cases;
  cases.push_back(fullScreen("exact", "", 4000, 0));
  cases.push_back(fullScreen("longer", std::string(300, 'Z'), 4000, 0));
  cases.push_back(fullScreen("other_kind", "", 4000, 0, 0x00));
  cases.push_back(fullScreen("short_data_1000", "", 1000, 54));
  cases.push_back(fullScreen("no_data", "", 0, 54));
  cases.push_back(fullScreen("one_byte_short", "", 3999, 54));
  // A length of zero is no shortcut: the second read still takes place, with size 0, and its empty
  // result is not an error.
  cases.push_back({"length_zero", header(0xFD, 0xB800, 0, 0), 0, 0, 0, {7, 0}});
  cases.push_back({"length_zero_then_more", header(0xFD, 0xB800, 0, 0) + data(50), 0, 0, 0, {7, 0}});
  // Each incomplete header, from an empty file to six bytes, ends with 54 before a data read is
  // tried.
  for (std::size_t size = 0; size < 7; ++size) {
    cases.push_back({"header_of_" + std::to_string(size), header(0xFD, 0xB800, 0, 4000).substr(0, size), 54, 0, 0,
                     {7}});
  }
  // A row takes 160 bytes, so offset 160 is the first cell of row 2. The next case reaches row 3:
  // 0xB000 * 16 + 0x8000 + 320 is 0xB8140, the same address as 0xB800 with offset 320.
  cases.push_back({"row_2", header(0xFD, 0xB800, 160, 160) + data(160), 0, 160, 160, {7, 160}});
  // Another segment:offset pair for the same linear address.
  cases.push_back({"same_place_other_segment", header(0xFD, 0xB000, 0x8000 + 320, 80) + data(80), 0, 320, 80,
                   {7, 80}});
  // Past the end of the screen: the part within it lands, the rest is dropped.
  cases.push_back({"runs_past_screen", header(0xFD, 0xB800, 3990, 20) + data(20), 0, 3990, 10, {7, 20}});
  // Error 54 comes from the count of bytes read, not from the clipping: 5 of 20 arrive and all 5
  // fit, while the case before has all 20, drops 10 and succeeds.
  cases.push_back({"runs_past_screen_short", header(0xFD, 0xB800, 3990, 20) + data(5), 54, 3990, 5, {7, 20}});
  cases.push_back({"below_screen", header(0xFD, 0x0000, 0, 100) + data(100), 0, 0, 0, {7, 100}});
  // Segment 0xB900 begins 4096 bytes after 0xB800, just beyond the 4000 bytes of the screen.
  cases.push_back({"above_screen", header(0xFD, 0xB900, 0, 4000) + data(4000), 0, 0, 0, {7, 4000}});
  cases.push_back({"largest_length_outside", header(0xFD, 0x1000, 0, 0xFFFF) + data(0xFFFF), 0, 0, 0,
                   {7, 0xFFFF}});
  return cases;
}

class ScreenImageLoads : public ::testing::TestWithParam<LoadCase> {};

TEST_P(ScreenImageLoads, WriteExactlyTheirDataAndLeaveTheRest) {
  const LoadCase& c = GetParam();
  TestMachine m;
  TextScreen& screen = m.console.screen;
  screen.setColor(3);
  screen.moveCursor(5, 10);
  // Even bytes hold characters and odd bytes their colours. The fill goes straight into the cells,
  // so the cursor and colour set above stay as they are.
  for (std::size_t i = 0; i < kScreenBytes; i += 2) {
    screen.screenCells()[i] = kFill;
    screen.screenCells()[i + 1] = kFillColour;
  }
  m.machine.files.add("SCREEN.DSC", c.contents);
  const long presentsBefore = m.machine.display.presents();

  EXPECT_EQ(load(m.console, "screen.dsc"), c.error);

  // substr throws when the start lies past the end, which the files with a cut header would cause.
  // Those cases place nothing, so the empty string is never indexed.
  const std::string bytes = c.contents.size() > 7 ? c.contents.substr(7) : "";
  const ScreenCells& cells = screen.screenCells();
  for (std::size_t i = 0; i < kScreenBytes; ++i) {
    const bool placed = i >= c.firstCell && i < c.firstCell + c.placed;
    const std::uint8_t expected = placed ? static_cast<std::uint8_t>(bytes[i - c.firstCell])
                                         : (i % 2 == 0 ? kFill : kFillColour);
    // ASSERT stops at the first wrong byte; a misplaced picture would otherwise report thousands
    // of them.
    ASSERT_EQ(cells[i], expected) << "cell byte " << i;
  }
  // The cells are on the display, shown once, partial pictures included.
  EXPECT_EQ(m.machine.display.cells(), cells);
  // This holds for every row of the table, even where no cell changes, as with a cut header or a
  // picture wholly outside the screen.
  EXPECT_EQ(m.machine.display.presents(), presentsBefore + 1);
  // The screen's own state is untouched.
  EXPECT_EQ(screen.cursorRow(), 5);
  EXPECT_EQ(screen.cursorColumn(), 10);
  EXPECT_EQ(screen.foreground(), 3);
  EXPECT_EQ(screen.attribute(), 3);
  // Two reads at most, closed on every path.
  EXPECT_EQ(m.machine.files.reads(), c.reads);
  EXPECT_EQ(m.machine.files.opens(), 1);
  // opens() counts every open so far, openCount() the files still open; the second must be back at
  // 0 after an error too.
  EXPECT_EQ(m.machine.files.openCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, ScreenImageLoads, ::testing::ValuesIn(loadCases()),
                         [](const auto& param) { return param.param.label; });

TEST(ScreenImageLoad, ShortDataKeepsRowsOneToSixAndTwentyCellsOfRowSeven) {
  TestMachine m;
  m.console.screen.clearScreen();
  std::string cellsData;
  // 500 cells are 1000 bytes: six rows take 960, and the remaining 40 bytes are 20 cells of row 7.
  for (int i = 0; i < 500; ++i) cellsData += "A\x1E";
  m.machine.files.add("TITLE.DSC", header(0xFD, 0xB800, 0, 4000) + cellsData);
  EXPECT_EQ(load(m.console, "TITLE.DSC"), 54);
  EXPECT_EQ(m.machine.display.line(6), std::string(80, 'A'));
  EXPECT_EQ(m.machine.display.line(7), std::string(20, 'A'));
  EXPECT_EQ(m.machine.display.attributeAt(7, 20), 0x1E);
  EXPECT_EQ(m.machine.display.attributeAt(7, 21), 0x07);
  EXPECT_EQ(m.machine.display.line(8), "");
}

TEST(ScreenImageLoad, OffsetsWrapWithinTheirSegment) {
  // 16 bytes at 0xB800:0xFFF0 are far above the screen; the next 16 wrap to
  // offset 0, the screen's first cells.
  TestMachine m;
  const std::string bytes = data(32, 9);
  // Byte 16 of the data has offset 0xFFF0 + 16 = 0x10000, which in 16 bits is 0. Adding the index
  // to the linear address instead would leave all 32 bytes above the screen.
  m.machine.files.add("WRAP.DSC", header(0xFD, 0xB800, 0xFFF0, 32) + bytes);
  // A copy, not a reference: the load changes these cells, and the comparison below needs them as
  // they were.
  const ScreenCells before = m.console.screen.screenCells();
  EXPECT_EQ(load(m.console, "WRAP.DSC"), 0);
  const ScreenCells& cells = m.console.screen.screenCells();
  for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(cells[i], static_cast<std::uint8_t>(bytes[16 + i]));
  EXPECT_TRUE(std::equal(cells.begin() + 16, cells.end(), before.begin() + 16));
}

TEST(ScreenImageLoad, TextPrintedAfterALoadStartsAtTheOldCursor) {
  TestMachine m;
  m.console.screen.clearScreen();
  m.console.screen.moveCursor(3, 5);
  m.machine.files.add("SCREEN.DSC", header(0xFD, 0xB800, 0, 4000) + std::string(4000, '\xDB'));
  EXPECT_EQ(load(m.console, "screen.dsc"), 0);
  m.console.screen.printString("HI", false);
  // Six cells from column 3: the text starts at column 5, where the cursor stood before the load,
  // with the picture intact on both sides.
  EXPECT_EQ(m.machine.display.text(3, 3, 6), "\xDB\xDBHI\xDB\xDB");
}

// ---------------------------------------------------------------- failures

TEST(ScreenImageLoad, OpenFailuresAreReportedAsTheyCome) {
  for (const int error : {53, 57, 68, 70, 75, 76}) {
    TestMachine m;
    m.machine.files.add("TITLE.DSC", header(0xFD, 0xB800, 0, 0));
    // The file exists, so the number can come only from the failure set here and must pass through
    // the loader unchanged.
    m.machine.files.failOpen("TITLE.DSC", ErrorNumber{static_cast<std::uint16_t>(error)});
    EXPECT_EQ(load(m.console, "TITLE.DSC"), error);
    EXPECT_TRUE(m.machine.files.reads().empty());
  }
  // A fresh machine without the file: here 53 arises from the name not being found rather than
  // from a failure set by the test.
  TestMachine m;
  EXPECT_EQ(load(m.console, "TITLE.DSC"), 53);
}

// Memory files whose n-th read fails with an error after delivering some
// bytes.
class FailingReads : public MemoryFiles {
 public:
  FailingReads(std::size_t failingRead, std::size_t delivered, int error)
      : failingRead_(failingRead), delivered_(delivered), error_(ErrorNumber{static_cast<std::uint16_t>(error)}) {}
  FileReadResult read(int handle, std::uint8_t* destination, std::size_t size) override {
    // reads() lists the reads already made, so its size plus one is the number of this one,
    // counted from 1. Other reads go through unchanged.
    if (reads().size() + 1 != failingRead_) return MemoryFiles::read(handle, destination, size);
    // The base class does the shortened read, so the bytes really arrive and the read is still
    // listed; only then is the error put over its result.
    FileReadResult result = MemoryFiles::read(handle, destination, std::min(size, delivered_));
    result.error = error_;
    return result;
  }

 private:
  std::size_t failingRead_;
  std::size_t delivered_;
  ErrorNumber error_;
};

TEST(ScreenImageLoad, FailedReadsCloseTheFileAndKeepWhatArrived) {
  struct Case {
    std::size_t failingRead;
    std::size_t delivered;
    int error;
    std::uint16_t offset;
  };
  // Read 1 is the header and read 2 the data. The last case joins a failed read with the screen's
  // edge: 10 bytes arrive at offset 3995 and only 5 fit.
  for (const Case c : {Case{1, 0, 54, 0}, Case{1, 3, 57, 0}, Case{2, 10, 57, 0}, Case{2, 10, 54, 0},
                       Case{2, 10, 54, 3995}}) {
    SCOPED_TRACE(testing::Message() << "read " << c.failingRead << " error " << c.error);
    VirtualPlatform machine;
    FailingReads files(c.failingRead, c.delivered, c.error);
    // Everything but the files comes from the virtual machine. The machine and the files are
    // declared before the console, so they outlive it.
    Platform platform{machine.clock, machine.keys, machine.display, machine.speaker, files, machine.process};
    Console console(platform);
    const std::string bytes = data(100, 3);
    files.add("TITLE.DSC", header(0xFD, 0xB800, c.offset, 100) + bytes);
    const ScreenCells before = console.screen.screenCells();
    EXPECT_EQ(load(console, "TITLE.DSC"), c.error);
    EXPECT_EQ(files.openCount(), 0);
    const ScreenCells& cells = console.screen.screenCells();
    // Bytes from a failed header read never reach the cells, so nothing is expected then. For the
    // data it is what was delivered, cut at the screen's end: min(10, 4000 - 3995) = 5.
    const std::size_t arrived = c.failingRead == 2 ? std::min<std::size_t>(c.delivered, 4000 - c.offset) : 0;
    // Looking at 20 bytes when at most 10 are delivered also proves that the cells after the last
    // one that arrived are untouched.
    for (std::size_t i = 0; i < 20; ++i) {
      const std::size_t at = c.offset + i;
      // With offset 3995 the loop ends at i = 5, before it would index past the last cell.
      if (at >= kScreenBytes) break;
      EXPECT_EQ(cells[at], i < arrived ? static_cast<std::uint8_t>(bytes[i]) : before[at]) << "byte " << i;
    }
  }
}

}  // namespace
}  // namespace torva

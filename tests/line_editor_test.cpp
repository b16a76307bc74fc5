// The line editor, driven by scripted keys on the virtual platform and read
// back from the display: the line it returns, the cells it leaves, the cursor
// and its mark while it waits, and the bells.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/TestMachine.h"

namespace torva {
namespace {

using Keys = std::vector<KeyPress>;

// Scripts one character key per byte. The cast keeps codes from 0x80 up in the range 128 to 255
// where char is signed; "\xff" becomes 255, not -1. A literal passed here ends at its first zero
// byte.
Keys chars(std::string_view bytes) {
  Keys keys;
  for (const char c : bytes) keys.push_back(KeyPress::character(static_cast<std::uint8_t>(c)));
  return keys;
}
Keys ext(std::uint8_t scan) { return {KeyPress::extended(scan)}; }
// Joins key lists in reading order, so chars("abc") + ext(kHome) + chars("X") is one list of five
// keys. Passed to press() as one step, they arrive together.
Keys operator+(Keys a, const Keys& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Numbers for ext(), not character codes: ext(71) is Home, while the character 71 is 'G'.
constexpr std::uint8_t kHome = 71, kUp = 72, kPgUp = 73, kLeft = 75, kRight = 77, kEnd = 79,
                       kDown = 80, kPgDn = 81, kIns = 82, kDel = 83, kCtrlLeft = 115,
                       kCtrlRight = 116, kCtrlEnd = 117;

// Every extended key that rings the bell in a line.
std::vector<std::uint8_t> bellScans() {
  // The key table takes the size of this list as its expected bell count: 10 here, then 10, 9, 7,
  // 30, 12 and 6 from the loops, 84 in all. A key that stops ringing has to leave this list, or
  // the count no longer agrees.
  std::vector<std::uint8_t> scans = {3, 15, kUp, kPgUp, kDown, kPgDn, 114, 118, 119, 132};
  for (int s = 16; s <= 25; ++s) scans.push_back(static_cast<std::uint8_t>(s));  // Alt+Q..P
  for (int s = 30; s <= 38; ++s) scans.push_back(static_cast<std::uint8_t>(s));  // Alt+A..L
  for (int s = 44; s <= 50; ++s) scans.push_back(static_cast<std::uint8_t>(s));  // Alt+Z..M
  for (int s = 84; s <= 113; ++s) scans.push_back(static_cast<std::uint8_t>(s));
  for (int s = 120; s <= 131; ++s) scans.push_back(static_cast<std::uint8_t>(s));
  for (int s = 135; s <= 140; ++s) scans.push_back(static_cast<std::uint8_t>(s));
  return scans;
}
Keys keysOf(const std::vector<std::uint8_t>& scans) {
  Keys keys;
  for (const auto s : scans) keys.push_back(KeyPress::extended(s));
  return keys;
}

// A snapshot of the display, filled by Rig::look when the script reaches it. Until then it holds
// these defaults.
struct Seen {
  int row = 0;
  int column = 0;
  CursorShape shape = CursorShape::original;
  // Running totals kept by the display, not counts since the last look. A test that wants the
  // effect of some keys alone has to subtract two snapshots, or start from a new Rig.
  long bells = 0;
  long presents = 0;
};

// A machine with the editor's keys scripted; one per case.
struct Rig {
  TextScreen& screen() { return t.console.screen; }
  MemoryDisplay& display() { return t.machine.display; }
  ScriptedKeys& keys() { return t.machine.keys; }

  // What the display shows at this moment of the script.
  void look(Seen& into) {
    // Only queues the look; the values are read later, while editLine() works through the script.
    // The callback keeps references to the Rig and to the target, so both must stay in place until
    // the editor has returned.
    keys().then([this, &into] {
      into = {display().cursorRow(), display().cursorColumn(), display().cursorShape(),
              display().bells(), display().presents()};
    });
  }
  // Scripts the steps, a look at the waiting editor, then Enter; edits a line
  // from (row, column).
  std::string edit(int row, int column, const std::vector<Keys>& steps) {
    // The display is prepared before any key is scripted, so the editor starts from blank cells at
    // the given position.
    screen().clearScreen();
    screen().moveCursor(row, column);
    // One press() for each step: the keys within a step arrive together and can form a group,
    // while separate steps stay apart. Cases choose between the two by how they split their keys.
    for (const Keys& step : steps) keys().press(step);
    // Queued between the last step and Enter, so it sees the cursor and its mark while the editor
    // still waits. After Enter the mark is hidden and could no longer be checked.
    look(seen);
    keys().type("\r");
    return t.console.keyboard.editLine();
  }

  Keyboard& keyboard() { return t.console.keyboard; }
  Console& console() { return t.console; }

  // Tests reach through this for the clock and the process, which have no shortcut above.
  TestMachine t;
  Seen seen;
};

// One row of the key table. The line is edited from (5, 1), so index 0 of the line is column 1 and
// a cursor at index n shows in column n + 1.
struct EditCase {
  const char* name;
  Keys keys;
  // Differs from row5 when the line ends in blanks: Right at the end of "ab" gives the line "ab "
  // but the row "ab", and only column 4 shows that the blank was added.
  std::string line;     // the finished line
  std::string row5;     // what row 5 shows, trailing blanks trimmed
  int column;           // the cursor on row 5 while the editor waits for Enter
  // The underline marks overwriting and the half block inserting, so a row that leaves this out
  // also claims that the editor is not inserting at the end.
  CursorShape shape = CursorShape::underline;
  long bells = 0;
};

// Eleven codes, each filling one cell, hence column 12 in their row. Codes that act as editing
// keys or ring the bell are left out and have rows of their own.
const std::string kGlyphs = "\x01\x04\x0f\x10\x11\x13\x16\x17\x18\x19\x1a";
// Words start at indexes 0, 4 and 8; the comma and the blanks only separate them. Word right from
// index 0 lands on 'c' at 4, and an X typed there leaves the cursor at index 5, column 6.
const std::string kWords = "ab  cd, ef";

// Typing an X or Y after a move shows where the move landed. Tab fills up to the next multiple of
// 8: from index 3 it adds 5 blanks, and the x that follows goes to index 8, leaving column 10. The
// literal "\x1f" "b" is split because a hex escape would otherwise take the b as another digit.
// The rows are built at start-up from kGlyphs, kWords and bellScans(), so the two strings must
// stay defined above the table.
const EditCase kEditCases[] = {
    {"plain characters", chars("hello"), "hello", "hello", 6},
    {"control codes typed as their glyphs", chars(kGlyphs), kGlyphs, kGlyphs, 12},
    {"high codes", chars("\x80\xdb\xff"), "\x80\xdb\xff", "\x80\xdb\xff", 4},
    {"Backspace deletes before the cursor", chars("abc\b"), "ab", "ab", 3},
    {"Backspace at index 0 deletes the first byte", chars("abc") + ext(kHome) + chars("\b"), "bc",
     "bc", 1},
    {"Backspace on an empty line", chars("\b"), "", "", 1},
    {"Backspace in the middle", chars("abcd") + ext(kLeft) + chars("\b"), "abd", "abd", 3},
    {"Del deletes under the cursor", chars("abc") + ext(kHome) + ext(kDel), "bc", "bc", 1},
    {"Del at the end does nothing", chars("abc") + ext(kDel), "abc", "abc", 4},
    {"Tab at index 3 types 5 blanks", chars("abc\tx"), "abc     x", "abc     x", 10},
    {"Tab at index 8 types 8 blanks", chars("abcdefgh\tx"), "abcdefgh        x",
     "abcdefgh        x", 18},
    {"Tab at index 0", chars("\tx"), "        x", "        x", 10},
    {"overwriting is the start mode", chars("abc") + ext(kHome) + chars("XY"), "XYc", "XYc", 3},
    {"Ins inserts with the half block", chars("abc") + ext(kHome) + ext(kIns) + chars("XY"),
     "XYabc", "XYabc", 3, CursorShape::halfBlock},
    {"Ctrl+R inserts as well", chars("abc") + ext(kHome) + chars("\x12X"), "Xabc", "Xabc", 2,
     CursorShape::halfBlock},
    {"Ins twice overwrites again", chars("abc") + ext(kHome) + ext(kIns) + ext(kIns) + chars("X"),
     "Xbc", "Xbc", 2},
    {"Left ends inserting", chars("abcd") + ext(kIns) + ext(kLeft) + chars("X"), "abcX", "abcX", 5},
    {"Home ends inserting", chars("abcd") + ext(kIns) + ext(kHome) + chars("X"), "Xbcd", "Xbcd", 2},
    {"Del keeps inserting", chars("abc") + ext(kHome) + chars("\x12") + ext(kDel) + chars("X"), "Xbc",
     "Xbc", 2, CursorShape::halfBlock},
    // The moving and erasing keys end inserting; the others keep it.
    {"Right ends inserting", chars("abcd") + ext(kHome) + ext(kIns) + ext(kRight) + chars("X"), "aXcd",
     "aXcd", 3},
    {"End ends inserting", chars("abcd") + ext(kIns) + ext(kEnd), "abcd", "abcd", 5},
    {"word right ends inserting", chars("ab cd") + ext(kHome) + ext(kIns) + ext(kCtrlRight) + chars("X"),
     "ab Xd", "ab Xd", 5},
    {"word left ends inserting", chars("ab cd") + ext(kIns) + ext(kCtrlLeft) + chars("X"), "ab Xd",
     "ab Xd", 5},
    {"Ctrl+End ends inserting", chars("abcd") + ext(kHome) + ext(kRight) + ext(kIns) + ext(kCtrlEnd), "a",
     "a", 2},
    {"Backspace keeps inserting", chars("abcd") + ext(kHome) + ext(kRight) + ext(kRight) + ext(kIns) +
                                      chars("\bX"),
     "aXcd", "aXcd", 3, CursorShape::halfBlock},
    {"Tab keeps inserting", chars("ab") + ext(kHome) + ext(kIns) + chars("\t"), "        ab",
     "        ab", 9, CursorShape::halfBlock},
    {"Ctrl+T keeps inserting", chars("ab") + ext(kHome) + ext(kIns) + chars("\x14\x14X"), "Xab", "Xab", 2,
     CursorShape::halfBlock},
    {"Left and Ctrl+]", chars("abc") + ext(kLeft) + chars("\x1dX"), "aXc", "aXc", 3},
    {"Left at index 0 stays", chars("abc") + ext(kHome) + ext(kLeft) + chars("X"), "Xbc", "Xbc", 2},
    {"Right passes a byte", chars("abc") + ext(kHome) + ext(kRight) + chars("X"), "aXc", "aXc", 3},
    {"Ctrl+\\ is Right", chars("abc") + ext(kHome) + chars("\x1cX"), "aXc", "aXc", 3},
    {"Right at the end adds a blank", chars("ab") + ext(kRight), "ab ", "ab", 4},
    {"Right at the end, then typing", chars("ab\x1cx"), "ab x", "ab x", 5},
    {"Home and Ctrl+K", chars("abc\x0bX") + ext(kEnd) + ext(kHome) + chars("Y"), "Ybc", "Ybc", 2},
    {"End and Ctrl+N", chars("abc") + ext(kHome) + chars("\x0eX") + ext(kHome) + ext(kEnd) +
                           chars("Y"),
     "abcXY", "abcXY", 6},
    {"word right to the next word", chars(kWords) + ext(kHome) + ext(kCtrlRight) + chars("X"),
     "ab  Xd, ef", "ab  Xd, ef", 6},
    {"word right twice", chars(kWords) + ext(kHome) + ext(kCtrlRight) + chars("\x06X"),
     "ab  cd, Xf", "ab  cd, Xf", 10},
    {"word right to the end", chars(kWords) + ext(kHome) + chars("\x06\x06\x06X"), "ab  cd, efX",
     "ab  cd, efX", 12},
    {"word right from a blank", chars("a - b") + ext(kHome) + ext(kRight) + ext(kCtrlRight) +
                                    chars("X"),
     "a - X", "a - X", 6},
    {"word left to the start of the word", chars(kWords) + ext(kCtrlLeft) + chars("X"),
     "ab  cd, Xf", "ab  cd, Xf", 10},
    {"word left twice", chars(kWords) + ext(kCtrlLeft) + chars("\x02X"), "ab  Xd, ef", "ab  Xd, ef",
     6},
    {"word left to index 0", chars(kWords + "\x02\x02\x02\x02X"), "Xb  cd, ef", "Xb  cd, ef", 2},
    {"word left from inside a word", chars("abc def") + ext(kLeft) + ext(kLeft) + ext(kCtrlLeft) +
                                         chars("X"),
     "abc Xef", "abc Xef", 6},
    {"Ctrl+End erases to the end", chars("abcdef") + ext(kHome) + ext(kRight) + ext(kRight) +
                                       ext(kCtrlEnd),
     "ab", "ab", 3},
    {"Ctrl+E erases to the end", chars("abcdef") + ext(kLeft) + ext(kLeft) + chars("\x05"), "abcd",
     "abcd", 5},
    {"Esc erases the line", chars("abcdef\x1b"), "", "", 1},
    {"Esc from the middle, then typing", chars("abcdef") + ext(kLeft) + chars("\x1bxy"), "xy", "xy",
     3},
    {"Ctrl+U erases the line", chars("abcdef\x15z"), "z", "z", 2},
    {"Esc ends inserting", chars("abc\x12\x1b"), "", "", 1},
    {"line feed does nothing", chars("ab\ncd"), "abcd", "abcd", 5},
    {"line feed ends inserting", chars("ab\x12\n"), "ab", "ab", 3},
    {"bell control codes", chars("a\x07\x0c\x1e\x1f" "b"), "ab", "ab", 3, CursorShape::underline, 4},
    {"every bell extended key rings once", chars("z") + keysOf(bellScans()), "z", "z", 2,
     CursorShape::underline, static_cast<long>(bellScans().size())},
    {"a bell key keeps inserting", chars("ab") + ext(kHome) + ext(kIns) + ext(kUp) + chars("X"),
     "Xab", "Xab", 2, CursorShape::halfBlock, 1},
    {"function keys are ignored without a bell",
     keysOf({59, 60, 61, 62, 63, 64, 65, 66, 67, 68, 133, 134}) + chars("z"), "z", "z", 2},
    {"function keys keep inserting", chars("ab") + ext(kHome) + ext(kIns) + ext(59) + chars("X"),
     "Xab", "Xab", 2, CursorShape::halfBlock},
    {"unknown extended keys are dropped",
     keysOf({0, 1, 2, 4, 14, 26, 29, 39, 43, 51, 58, 69, 70, 74, 76, 78, 141, 200, 255}) +
         chars("z"),
     "z", "z", 2},
};

// Each case runs twice: with its keys arriving together (typed characters
// collected into groups, editing keys held back until the group is typed)
// and one key at a time.
TEST(LineEditorTest, KeyTable) {
  // Both passes expect the same results, so grouping must not change what a key does, only how
  // many are handled at once.
  for (const bool together : {true, false}) {
    for (const EditCase& c : kEditCases) {
      SCOPED_TRACE(testing::Message() << c.name << (together ? ", keys together" : ", one by one"));
      // A new machine for each case, because the bell total and the cursor mark would otherwise
      // carry over from the case before.
      Rig rig;
      std::vector<Keys> steps;
      if (together) {
        steps.push_back(c.keys);
      } else {
        // A step of one key, so no two keys of the case arrive together.
        for (const KeyPress& key : c.keys) steps.push_back({key});
      }
      EXPECT_EQ(rig.edit(5, 1, steps), c.line);
      EXPECT_EQ(rig.display().line(5), c.row5);
      // The table's lines all fit on row 5, so anything here would be a stray write.
      EXPECT_EQ(rig.display().line(6), "");
      EXPECT_EQ(rig.seen.row, 5);
      EXPECT_EQ(rig.seen.column, c.column);
      EXPECT_EQ(rig.seen.shape, c.shape);
      EXPECT_EQ(rig.seen.bells, c.bells);
      // Checked again after Enter: finishing the line must not ring.
      EXPECT_EQ(rig.display().bells(), c.bells);
      EXPECT_EQ(rig.display().cursorShape(), CursorShape::hidden);  // after the line
    }
  }
}

TEST(LineEditorTest, TheLineHolds255Bytes) {
  Rig rig;
  rig.screen().clearScreen();
  rig.screen().moveCursor(5, 1);
  // All of the script is laid down first and runs inside editLine(), so these three are filled
  // only by the time it returns.
  Seen full, refused, afterBackspace;
  rig.keys().type(std::string(255, 'x'));
  rig.look(full);
  rig.keys().type("y");  // the 256th
  rig.look(refused);
  // Backspace makes room by dropping the last x, leaving 254 bytes, and the z then fits as the
  // 255th without a second bell.
  rig.keys().type("\bz");
  rig.look(afterBackspace);
  rig.keys().type("\r");
  EXPECT_EQ(rig.keyboard().editLine(), std::string(254, 'x') + "z");
  // 255 cells from (5, 1): rows 5 to 7 and 15 cells of row 8.
  EXPECT_EQ(full.row, 8);
  // Three full rows take 240 bytes and the other 15 fill columns 1 to 15 of row 8, so the cursor
  // waits in column 16. The refused y must leave it there.
  EXPECT_EQ(full.column, 16);
  EXPECT_EQ(full.bells, 0);
  EXPECT_EQ(refused.row, 8);
  EXPECT_EQ(refused.column, 16);
  EXPECT_EQ(refused.bells, 1);
  EXPECT_EQ(afterBackspace.bells, 1);
  // The z stands in column 15, where the last x was, and the cell after it is still blank.
  EXPECT_EQ(rig.display().text(8, 1, 16), std::string(14, 'x') + "z ");
  EXPECT_EQ(rig.display().line(9), "");
}

TEST(LineEditorTest, GroupThatWouldPassTheLimitIsRefusedWhole) {
  Rig rig;
  // Six characters arriving together are one group; typed one by one, the
  // first five fit.
  EXPECT_EQ(rig.edit(5, 1, {chars(std::string(250, 'x')), chars("abcdef")}), std::string(250, 'x'));
  // 250 and 6 make 256, one more than the line holds. The group is dropped with one bell, not one
  // for each character.
  EXPECT_EQ(rig.seen.bells, 1);
  // 240 of the 250 bytes fill rows 5 to 7, and none of the refused group shows after the last 10.
  EXPECT_EQ(rig.display().line(8), std::string(10, 'x'));

  Rig oneByOne;
  std::vector<Keys> steps = {chars(std::string(250, 'x'))};
  // Each letter is a step of its own, so a to e bring the line to 255 and only f is refused.
  for (const char c : std::string("abcdef")) steps.push_back(chars(std::string(1, c)));
  EXPECT_EQ(oneByOne.edit(5, 1, steps), std::string(250, 'x') + "abcde");
  EXPECT_EQ(oneByOne.seen.bells, 1);
}

TEST(LineEditorTest, TabAndRightAtTheLimitRingTheBell) {
  Rig rig;
  // From index 250 the next tab stop is 256, so Tab needs 6 blanks where 5 places are left. It
  // adds none and rings, which leaves room for the five y. Right at the end then needs a 256th
  // byte for its blank and rings as well.
  EXPECT_EQ(rig.edit(5, 1, {chars(std::string(250, 'x') + "\t"), chars(std::string(5, 'y')),
                            ext(kRight)}),
            std::string(250, 'x') + "yyyyy");
  EXPECT_EQ(rig.seen.bells, 2);
}

TEST(LineEditorTest, WaitingCharactersAreTypedInGroupsOf16WithOneScreenUpdate) {
  struct Case {
    // The updates are the typed count divided by 16, rounded up: 17 characters make a group of 16
    // and a group of 1, so two updates.
    std::size_t typed;
    long updates;
  } cases[] = {{1, 1}, {16, 1}, {17, 2}, {32, 2}, {33, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    Rig rig;
    rig.screen().clearScreen();
    rig.screen().moveCursor(5, 1);
    Seen before, after;
    // Taken once the editor is running, so updates from the clearing and from the editor's start
    // are not counted.
    rig.look(before);
    rig.keys().type(std::string(c.typed, 'g'));
    rig.look(after);
    rig.keys().type("\r");
    EXPECT_EQ(rig.keyboard().editLine(), std::string(c.typed, 'g'));
    // Only the difference counts, since presents is a running total.
    EXPECT_EQ(after.presents - before.presents, c.updates);
    EXPECT_EQ(after.shape, CursorShape::underline);
  }
}

TEST(LineEditorTest, TypingIntoColumn80MovesTheCursorToTheNextRowAtOnce) {
  Rig rig;
  EXPECT_EQ(rig.edit(5, 78, {chars("abc")}), "abc");
  EXPECT_EQ(rig.display().text(5, 78, 3), "abc");
  // The c fills column 80 and the cursor goes straight to (6, 1). It does not stay behind in
  // column 81, as it does after printString fills a row.
  EXPECT_EQ(rig.seen.row, 6);
  EXPECT_EQ(rig.seen.column, 1);
  EXPECT_EQ(rig.display().line(6), "");
}

TEST(LineEditorTest, TypingIntoColumn80OfRow24ScrollsTheWindow) {
  Rig rig;
  rig.screen().clearScreen();
  rig.screen().moveCursor(1, 1);
  // Three marked rows tell apart what scrolls: row 1 is lost, row 24 moves up to 23, and row 25
  // lies outside the window and stays.
  rig.screen().printString("top row", false);
  rig.screen().moveCursor(24, 1);
  rig.screen().printString("bottom row", false);
  rig.screen().moveCursor(25, 1);
  rig.screen().printString("row 25", false);
  rig.screen().moveCursor(24, 78);
  rig.keys().type("abc");
  rig.look(rig.seen);
  rig.keys().type("\r");
  EXPECT_EQ(rig.keyboard().editLine(), "abc");
  // The blank row 2 has moved up here.
  EXPECT_EQ(rig.display().line(1), "");
  EXPECT_EQ(rig.display().text(23, 1, 10), "bottom row");
  EXPECT_EQ(rig.display().text(23, 78, 3), "abc");
  EXPECT_EQ(rig.display().line(24), "");
  EXPECT_EQ(rig.display().line(25), "row 25");
  // After the scroll the cursor is on the new blank row 24, while the typed text has gone up to
  // row 23 with the prompt row.
  EXPECT_EQ(rig.seen.row, 24);
  EXPECT_EQ(rig.seen.column, 1);
}

TEST(LineEditorTest, EditingAcrossRowsStepsBackOverTheRowBoundary) {
  Rig rig;
  // From (5, 75): "abcdef" fills columns 75 to 80, "ghij" row 6.
  EXPECT_EQ(rig.edit(5, 75,
                     {chars("abcdefghij"), ext(kLeft) + ext(kLeft) + ext(kLeft) + ext(kLeft) +
                                               ext(kLeft) + chars("X")}),
            "abcdeXghij");
  // Ten bytes leave the cursor at index 10, and five Lefts bring it to index 5, the f in column
  // 80. X overwrites it, and the cursor steps over the boundary again to (6, 1).
  EXPECT_EQ(rig.display().text(5, 75, 6), "abcdeX");
  EXPECT_EQ(rig.display().line(6), "ghij");
  EXPECT_EQ(rig.seen.row, 6);
  EXPECT_EQ(rig.seen.column, 1);
}

TEST(LineEditorTest, EditingAfterTheWindowScrolledFindsTheStartAgain) {
  Rig rig;
  // From (23, 75) 90 bytes reach past row 24: the window scrolls once and
  // the line now starts at (22, 75).
  EXPECT_EQ(rig.edit(23, 75, {chars(std::string(90, 'q')), ext(kHome) + chars("S")}),
            "S" + std::string(89, 'q'));
  // The 90 bytes lie as 6 on row 22, 80 on row 23 and 4 on row 24. Had the editor kept its old
  // start row, Home would put the S on row 23.
  EXPECT_EQ(rig.display().text(22, 75, 6), "Sqqqqq");
  EXPECT_EQ(rig.display().line(23), std::string(80, 'q'));
  EXPECT_EQ(rig.display().line(24), std::string(4, 'q'));
  EXPECT_EQ(rig.seen.row, 22);
  EXPECT_EQ(rig.seen.column, 76);
}

TEST(LineEditorTest, EscBlanksTheTypedTextAndReturnsToTheStart) {
  Rig rig;
  rig.screen().clearScreen();
  rig.screen().moveCursor(5, 70);
  // The prompt takes columns 70 and 71, so the line starts in column 72. It has to be printed
  // after the clear, which is why edit() is not used here.
  rig.screen().printString("> ", false);
  // 16 bytes: 9 in columns 72 to 80 and 7 on row 6, so Esc has two rows to blank.
  rig.keys().type("abcdefghijklmnop");
  rig.keys().type("\x1b");
  rig.look(rig.seen);
  rig.keys().type("\r");
  EXPECT_EQ(rig.keyboard().editLine(), "");
  // The prompt is not part of the line and survives; its trailing blank is trimmed from the row.
  EXPECT_EQ(rig.display().line(5), std::string(69, ' ') + ">");
  EXPECT_EQ(rig.display().line(6), "");
  EXPECT_EQ(rig.seen.row, 5);
  EXPECT_EQ(rig.seen.column, 72);
}

TEST(LineEditorTest, UpdateRewritesOnlyFromTheFirstChangedByte) {
  Rig rig;
  rig.screen().clearScreen();
  rig.screen().moveCursor(5, 1);
  rig.keys().type("abcdef");
  // Marks in cells the editor must not write again: the first byte of the
  // line, and the cell after its end.
  rig.keys().then([&rig] {
    // Written straight into the cells, behind the editor's back. Its own line still begins with
    // 'a', so rewriting the whole line would wipe out the '#'.
    rig.screen().screenCells()[cellOffset(5, 1)] = '#';
    rig.screen().screenCells()[cellOffset(5, 8)] = '%';
  });
  rig.keys().type("\b");                                    // shortens: blank over 'f'
  // Left steps back without writing; the insert rewrites from index 2 on.
  rig.keys().press(ext(kLeft) + ext(kLeft) + ext(kLeft) + ext(kIns) + chars("X"));
  rig.keys().type("\r");
  EXPECT_EQ(rig.keyboard().editLine(), "abXcde");
  // Columns 2 to 6 hold the rewritten text, column 7 is still blank, and both marks stand. The
  // returned line has its 'a' although the display shows '#'.
  EXPECT_EQ(rig.display().text(5, 1, 8), "#bXcde %");
}

TEST(LineEditorTest, StartAtColumn81BeginsOnTheNextRow) {
  // Row 5 has a free row below it; row 24 is the last of the window and has to scroll to make one.
  for (const int row : {5, 24}) {
    SCOPED_TRACE(row);
    Rig rig;
    rig.screen().clearScreen();
    rig.screen().moveCursor(row, 1);
    rig.screen().printString(std::string(80, 'p'), false);
    // The case rests on the output waiting past column 80, so the test stops here if it does not.
    ASSERT_EQ(rig.screen().cursorColumn(), 81);
    rig.keys().type("ab");
    rig.look(rig.seen);
    rig.keys().type("\r");
    EXPECT_EQ(rig.keyboard().editLine(), "ab");
    const int full = row == 24 ? 23 : row;  // on row 24 the window scrolls
    EXPECT_EQ(rig.display().line(full), std::string(80, 'p'));
    EXPECT_EQ(rig.display().line(full + 1), "ab");
    EXPECT_EQ(rig.seen.row, full + 1);
    EXPECT_EQ(rig.seen.column, 3);
  }
}

TEST(LineEditorTest, EnterLeavesTheOutputAtTheCursorCell) {
  struct Case {
    const char* name;
    Keys beforeEnter;
    // Counted from (5, 75): six bytes fill row 5 and four go to row 6, so the end of the line is
    // (6, 5).
    int row, column;  // the output position after Enter
  } cases[] = {
      {"cursor at the end", {}, 6, 5},
      {"cursor moved back to the start", ext(kHome), 5, 75},
      {"cursor moved back onto row 5", ext(kHome) + ext(kRight) + ext(kRight), 5, 77},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    EXPECT_EQ(rig.edit(5, 75, {chars("abcdefghij") + c.beforeEnter}), "abcdefghij");
    // Enter neither moves to the end of the line nor starts a new row. Output that follows a
    // cursor moved back would begin inside the typed text, which itself stays on the display.
    EXPECT_EQ(rig.screen().cursorRow(), c.row);
    EXPECT_EQ(rig.screen().cursorColumn(), c.column);
    EXPECT_EQ(rig.display().text(5, 75, 6), "abcdef");
    EXPECT_EQ(rig.display().line(6), "ghij");
  }
}

TEST(LineEditorTest, CtrlTTogglesTheFunctionKeyLine) {
  Rig rig;
  EXPECT_EQ(rig.edit(5, 1, {chars("ab\x14")}), "ab");
  // Ten labels, 8 columns apart: 1 in column 1, 2 in column 9, and 10 in column 73.
  EXPECT_EQ(rig.display().line(25), "1       2       3       4       5       6       7       8       9       10");
  EXPECT_TRUE(rig.screen().keyLineShown());
  EXPECT_EQ(rig.seen.column, 3);
  // A second line on the same machine: the key line stays on between lines, and one more Ctrl+T
  // takes it away. The empty result shows that the key adds nothing to the line.
  rig.keys().type("\x14\r");
  EXPECT_EQ(rig.keyboard().editLine(), "");
  EXPECT_EQ(rig.display().line(25), "");
}

TEST(LineEditorTest, EchoTakesTheCurrentColour) {
  Rig rig;
  rig.screen().clearScreen();
  // Set after the clear, so the blank cells keep attribute 7 and only cells written by the echo
  // turn to 14.
  rig.screen().setColor(14);
  rig.screen().moveCursor(5, 1);
  rig.keys().type("ab\r");
  EXPECT_EQ(rig.keyboard().editLine(), "ab");
  EXPECT_EQ(rig.display().attributeAt(5, 1), 14);
  EXPECT_EQ(rig.display().attributeAt(5, 2), 14);
  EXPECT_EQ(rig.display().attributeAt(5, 3), 7);  // from the clear, before the colour changed
}

TEST(LineEditorTest, CtrlCMovesTheCursorToTheEndAndBreaks) {
  Rig rig;
  rig.screen().clearScreen();
  rig.screen().moveCursor(5, 1);
  // Home first puts the cursor at index 0, so column 7 below can only come from Ctrl+C moving it
  // past the six bytes.
  rig.keys().press(chars("abcdef") + ext(kHome) + chars("\x03"));
  // The break leaves editLine() as an exception, so no line is returned. If it returns after all,
  // FAIL() ends the test.
  try {
    rig.keyboard().editLine();
    FAIL() << "Ctrl+C did not end the program";
  } catch (const ProgramEnd& end) {
    EXPECT_EQ(end.cause, ProgramEnd::Cause::breakKey);
  }
  // The move has to happen before the throw, or the cursor would still be in column 1.
  EXPECT_EQ(rig.screen().cursorRow(), 5);
  EXPECT_EQ(rig.screen().cursorColumn(), 7);
}

TEST(LineEditorTest, CtrlBreakEndsTheWaitingEditor) {
  Rig rig;
  rig.screen().clearScreen();
  rig.keys().type("ab");
  // Scripted behind the two letters, so the break finds the editor waiting with "ab" already
  // echoed.
  rig.keys().ctrlBreak(2.0);
  try {
    rig.keyboard().editLine();
    FAIL() << "Ctrl+Break did not end the program";
  } catch (const ProgramEnd& end) {
    EXPECT_EQ(end.cause, ProgramEnd::Cause::breakKey);
  }
  // The break does not erase what was typed. Nothing moved the cursor after the clear, so the line
  // started on row 1.
  EXPECT_EQ(rig.display().line(1), "ab");
}

TEST(LineEditorTest, KeysAlreadyWaitingComeBeforeAPendingBreak) {
  // A break that arrived during a pause, with a line typed behind it: the
  // waiting keys are handled and the line finishes before any wait.
  Rig rig;
  rig.keys().ctrlBreak();
  rig.console().clock.sleepSeconds(3);
  rig.keys().type("ok\r");
  // Runs the script before the editor starts, so that it finds both the keys and the break
  // waiting; otherwise it would have to wait for the keys and meet the break first.
  rig.t.machine.clock.waitUntil(kForever);  // the keys arrive
  ASSERT_TRUE(rig.keys().keyWaiting());
  EXPECT_EQ(rig.keyboard().editLine(), "ok");
  // The editor finished without using up the break, which is still there for the next taker.
  EXPECT_TRUE(rig.keys().takeBreak());
}

TEST(LineEditorTest, TerminationRequestEndsTheWaitingEditor) {
  Rig rig;
  rig.keys().type("ab");
  // Raised from within the script, behind the keys, while editLine() is waiting for more.
  rig.keys().then([&rig] { rig.t.machine.process.raise(1); }, 1.0);
  try {
    rig.keyboard().editLine();
    FAIL() << "the request did not end the program";
  } catch (const ProgramEnd& end) {
    // Ends through the same exception as a break, told apart only by its cause.
    EXPECT_EQ(end.cause, ProgramEnd::Cause::signal);
  }
}

}  // namespace
}  // namespace torva

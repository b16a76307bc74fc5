/*
 * Turns print, cursor and colour calls into bytes on a grid of characters and attributes, and
 * hands that grid to the display. A public operation that changes the screen opens an Update and
 * then calls startIfNeeded, so the outermost Update presents the result once, after all its
 * changes. Printed items, tabs and line ends go to standard output instead when it is redirected,
 * and that stream keeps a column of its own, apart from the grid's cursor. Bad arguments and
 * failed writes end in the fatal error report, which does not return.
 */
#include "console/TextScreen.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <utility>

#include "console/FatalErrorReport.h"
#include "console/NumberFormat.h"

namespace torva {
namespace {

constexpr int kWindowBottom = kScreenRows - 1;  // rows 1 to 24 scroll; row 25 never does

}  // namespace

TextScreen::TextScreen(DisplayDevice& display, ProcessDevice& process, FatalErrorReport& report)
    : display_(display), process_(process), report_(report) {}

void TextScreen::startIfNeeded() {
  if (started_) return;
  started_ = true;
  // Asked once, at the first operation; the answer then holds for every later print.
  redirected_ = !process_.stdoutIsConsole();
  cursorShape_ = CursorShape::hidden;
  if (cursorRow_ == kScreenRows) {  // a cursor found on row 25 counts as row 24
    cursorRow_ = kWindowBottom;
    scrollWindow();
  }
}

void TextScreen::present() {
  if (updateDepth_ > 0) return;
  frame_.cursorRow = cursorRow_;
  // Column 81, a full row, is no cell of the grid, so the display gets column 80.
  frame_.cursorColumn = std::min(cursorColumn_, kScreenColumns);
  frame_.cursorShape = cursorShape_;
  display_.present(frame_);
}

void TextScreen::Update::close() {
  // The request is cleared before anything can throw, so it can't leak into the next Update.
  const bool atOnce = std::exchange(screen_.shownAtOnce_, false);
  try {
    screen_.present();
    if (atOnce) screen_.display_.flush();
  } catch (...) {
    // While another error is on its way (an operation left by a report),
    // a failure of the display gives way to it: a second exception thrown
    // here would end the program on the spot. Only this path asks.
    if (std::uncaught_exceptions() > 0) return;
    throw;
  }
}

void TextScreen::blankRow(int row) {
  for (int column = 1; column <= kScreenColumns; ++column) {
    cells_[cellOffset(row, column)] = ' ';
    cells_[cellOffset(row, column) + 1] = attribute_;
  }
}

void TextScreen::scrollWindow() {
  // Rows 2 to 24 move up one row; row 25 stays where it is.
  std::memmove(&cells_[cellOffset(1, 1)], &cells_[cellOffset(2, 1)],
               static_cast<std::size_t>(cellOffset(kWindowBottom + 1, 1) - cellOffset(2, 1)));
  blankRow(kWindowBottom);
}

void TextScreen::drawKeyLine() {
  for (int k = 1; k <= 10; ++k) {
    const std::string number = std::to_string(k);
    for (int i = 0; i < 8; ++i) {
      // Ten fields of eight columns fill the row: key 10 starts at 8 * 9 + 1 = 73 and its blanks
      // end at 80.
      const int column = 8 * (k - 1) + 1 + i;
      const auto index = static_cast<std::size_t>(i);
      cells_[cellOffset(kScreenRows, column)] =
          index < number.size() ? static_cast<std::uint8_t>(number[index]) : ' ';
      cells_[cellOffset(kScreenRows, column) + 1] = attribute_;
    }
  }
}

void TextScreen::clearScreen() {
  Update update(*this);
  startIfNeeded();
  for (int row = 1; row <= kScreenRows; ++row) blankRow(row);
  if (keyLineShown_) drawKeyLine();
  cursorRow_ = 1;
  cursorColumn_ = 1;
}

void TextScreen::setColor(int foreground) {
  if (foreground < 0 || foreground > 31) report_.reportFatalError(ErrorNumber::illegalFunctionCall);
  Update update(*this);
  startIfNeeded();
  foreground_ = foreground;
  // Foreground 20 gives 20 % 16 = 4 in the low four bits and sets the top bit through the 128.
  attribute_ = static_cast<std::uint8_t>(background_ * 16 + foreground % 16 + (foreground >= 16 ? 128 : 0));
}

void TextScreen::moveCursor(int row) {
  // Row 25 can be reached only while the key line is hidden. The check comes before the Update, so
  // a refused call changes nothing.
  if (row < 1 || row > kScreenRows || (row == kScreenRows && keyLineShown_)) {
    report_.reportFatalError(ErrorNumber::illegalFunctionCall);
  }
  Update update(*this);
  startIfNeeded();
  cursorRow_ = row;
}

void TextScreen::moveCursor(int row, int column) {
  if (row < 1 || row > kScreenRows || (row == kScreenRows && keyLineShown_) || column < 1 ||
      column > kScreenColumns) {
    report_.reportFatalError(ErrorNumber::illegalFunctionCall);
  }
  Update update(*this);
  startIfNeeded();
  cursorRow_ = row;
  cursorColumn_ = column;
}

void TextScreen::placeCursor(int row, int column) {
  Update update(*this);
  startIfNeeded();
  cursorRow_ = std::clamp(row, 1, kScreenRows);
  cursorColumn_ = std::clamp(column, 1, kScreenColumns + 1);
}

void TextScreen::putChar(std::uint8_t code) {
  Update update(*this);
  startIfNeeded();
  // The wrap waits for the next character: a row filled to column 80 leaves the cursor at 81 and
  // doesn't scroll yet.
  if (cursorColumn_ > kScreenColumns) lineFeedOnGrid();
  cells_[cellOffset(cursorRow_, cursorColumn_)] = code;
  cells_[cellOffset(cursorRow_, cursorColumn_) + 1] = attribute_;
  ++cursorColumn_;
}

void TextScreen::newLine() {
  Update update(*this);
  startIfNeeded();
  if (redirected_) {
    streamNewLine();
    return;
  }
  lineFeedOnGrid();
}

void TextScreen::lineFeedOnGrid() {
  cursorColumn_ = 1;
  // From row 25 the cursor drops to row 24 and the window scrolls, so the new line is the blank
  // row 24.
  if (cursorRow_ == kScreenRows) cursorRow_ = kWindowBottom;
  if (cursorRow_ == kWindowBottom) {
    scrollWindow();
  } else {
    ++cursorRow_;
  }
}

// A redirected standard output that cannot take the bytes (a full disk, a
// closed pipe, a reader that stalls) is a device that failed to write: the
// write fault of a device.
void TextScreen::streamWrite(std::string_view bytes) {
  if (!process_.writeStdout(bytes)) report_.reportFatalError(ErrorNumber::deviceFault);
  streamColumn_ += static_cast<int>(bytes.size());
}

void TextScreen::streamNewLine() {
  if (!process_.writeStdout("\r\n")) report_.reportFatalError(ErrorNumber::deviceFault);
  streamColumn_ = 1;
}

void TextScreen::printItem(std::string_view bytes, bool endOfLine) {
  Update update(*this);
  startIfNeeded();
  const int length = static_cast<int>(bytes.size());
  if (redirected_) {
    // An item that doesn't fit starts a new line: at column 72 there is room for 80 - 71 = 9
    // bytes. The stream column can pass 81, and without the max an empty item would then break the
    // line too.
    if (streamColumn_ != 1 && length > std::max(0, kScreenColumns - (streamColumn_ - 1))) {
      streamNewLine();
    }
    if (!bytes.empty()) streamWrite(bytes);
    if (endOfLine) streamNewLine();
    return;
  }
  // An item longer than a row stays put at column 1 and is wrapped by putChar.
  if (cursorColumn_ != 1 && length > kScreenColumns - (cursorColumn_ - 1)) lineFeedOnGrid();
  for (const char byte : bytes) putChar(static_cast<std::uint8_t>(byte));
  if (endOfLine) lineFeedOnGrid();
}

void TextScreen::printString(std::string_view text, bool endOfLine) { printItem(text, endOfLine); }

void TextScreen::printNumber(std::int16_t value, bool endOfLine) {
  // The trailing blank counts towards the length that has to fit in the row.
  printItem(formatNumber(value) + " ", endOfLine);
}

void TextScreen::printNumber(float value, bool endOfLine) {
  printItem(formatNumber(value) + " ", endOfLine);
}

void TextScreen::tabToColumn(int n) {
  Update update(*this);
  startIfNeeded();
  // Columns wrap at 80 and low values become 1: 85 gives 84 % 80 + 1 = 5, and 0 gives 1.
  const int target = (std::max(n, 1) - 1) % kScreenColumns + 1;
  if (redirected_) {
    if (streamColumn_ > target) streamNewLine();
    if (streamColumn_ < target) {
      streamWrite(std::string(static_cast<std::size_t>(target - streamColumn_), ' '));
    }
    return;
  }
  // Also taken at column 81, so the loop below always starts at or left of the target and ends.
  if (cursorColumn_ > target) lineFeedOnGrid();
  while (cursorColumn_ != target) putChar(' ');
}

void TextScreen::setCursorShape(CursorShape shape) {
  Update update(*this);
  startIfNeeded();
  cursorShape_ = shape;
}

void TextScreen::toggleKeyLine() {
  Update update(*this);
  startIfNeeded();
  keyLineShown_ = !keyLineShown_;
  if (keyLineShown_) {
    drawKeyLine();
  } else {
    blankRow(kScreenRows);
  }
}

void TextScreen::writeConsoleText(std::string_view bytes) {
  Update update(*this);
  startIfNeeded();
  // Unlike lineFeedOnGrid, this keeps the column and scrolls all 25 rows, the key line's row
  // included.
  const auto lineFeed = [this] {
    if (cursorRow_ < kScreenRows) {
      ++cursorRow_;
      return;
    }
    std::memmove(&cells_[0], &cells_[cellOffset(2, 1)],
                 static_cast<std::size_t>(kScreenBytes - cellOffset(2, 1)));
    blankRow(kScreenRows);
  };
  for (const char ch : bytes) {
    const auto code = static_cast<std::uint8_t>(ch);
    if (code == '\r') {
      cursorColumn_ = 1;
    } else if (code == '\n') {
      lineFeed();
    } else if (code == 7) {
      display_.ringBell();
    } else {
      if (cursorColumn_ > kScreenColumns) {
        cursorColumn_ = 1;
        lineFeed();
      }
      cells_[cellOffset(cursorRow_, cursorColumn_)] = code;
      cells_[cellOffset(cursorRow_, cursorColumn_) + 1] = attribute_;
      // Here the wrap comes at once, so a CR LF after exactly 80 characters leaves an empty row.
      if (++cursorColumn_ > kScreenColumns) {
        cursorColumn_ = 1;
        lineFeed();
      }
    }
  }
}

void TextScreen::endStep() {
  // A display that no screen operation has touched is left as it was found.
  if (!started_) return;
  Update update(*this);
  if (keyLineShown_) {
    keyLineShown_ = false;
    blankRow(kScreenRows);
  }
  cursorShape_ = CursorShape::original;
}

}  // namespace torva

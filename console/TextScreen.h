#pragma once
// The text screen: the 80x25 cell grid, the cursor, the current colour, and
// the print rules that the game's layout depends on.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/interface/Display.h"
#include "platform/interface/Process.h"
#include "platform/interface/TextColors.h"

namespace torva {

class FatalErrorReport;

class TextScreen {
 public:
  // The screen shows on `display`; the printed text goes to standard output
  // instead while that is redirected.
  TextScreen(DisplayDevice& display, ProcessDevice& process, FatalErrorReport& report);

  // The operations the game calls.
  void clearScreen();
  void setColor(int foreground);
  void moveCursor(int row);
  void moveCursor(int row, int column);
  void printString(std::string_view text, bool endOfLine);
  void printNumber(std::int16_t value, bool endOfLine);
  void printNumber(float value, bool endOfLine);
  void tabToColumn(int n);

  // The operations of the line input.
  // A character at the cursor, on the grid also while standard output is
  // redirected.
  void putChar(std::uint8_t code);
  // The end of a line: on the grid, or CR LF to a redirected standard
  // output, as printed text goes there.
  void newLine();
  void setCursorShape(CursorShape shape);
  void toggleKeyLine();
  bool keyLineShown() const { return keyLineShown_; }
  // The console bell: the display's own signal (the terminal's bell, the
  // window's flash); nothing in the cells.
  void ringBell() { display_.ringBell(); }

  // Where the next character goes; column 81 means the row is full.
  int cursorRow() const { return cursorRow_; }
  int cursorColumn() const { return cursorColumn_; }
  // Sets the cursor without the checks of moveCursor (the line editor's
  // steps back over its own cells).
  void placeCursor(int row, int column);
  int foreground() const { return foreground_; }
  std::uint8_t attribute() const { return attribute_; }
  CursorShape cursorShape() const { return cursorShape_; }

  // The cells, for image loads and for reading the screen.
  ScreenCells& screenCells() { return cells_; }
  const ScreenCells& screenCells() const { return cells_; }
  std::uint8_t charAt(int row, int column) const { return cells_[cellOffset(row, column)]; }
  std::uint8_t attributeAt(int row, int column) const { return cells_[cellOffset(row, column) + 1]; }

  // Console output of DOS, for the error report: CR, LF, BEL and printable
  // bytes at the cursor, scrolling the whole screen at the bottom.
  void writeConsoleText(std::string_view bytes);

  // The screen's end step: the cursor mark shown again as the terminal had
  // it, a shown function-key line switched off; the contents stay. Nothing
  // at all when no screen operation has run.
  void endStep();

  // Hands the grid to the display. Operations do it themselves before they
  // return; an Update held open gathers the writes of several into one.
  // The display shows it before the program next waits, or at once where
  // an Update asks for that.
  void present();
  class Update {
   public:
    enum class Shown {
      beforeTheNextWait,
      atOnce,  // for what must be seen although no wait may follow (a picture)
    };
    explicit Update(TextScreen& screen, Shown shown = Shown::beforeTheNextWait) : screen_(screen) {
      ++screen_.updateDepth_;
      if (shown == Shown::atOnce) screen_.shownAtOnce_ = true;
    }
    // Closing the outermost update presents. What the display throws then
    // (memory short) goes on to the end like any error; while an error is
    // already on its way (an operation left by a report) the grid is still
    // presented, but a failure of the display then gives way to that error.
    // The nested ones only count down, here where the compiler sees it:
    // every character a line editor redraws opens one.
    ~Update() noexcept(false) {
      if (--screen_.updateDepth_ == 0) close();
    }
    Update(const Update&) = delete;
    Update& operator=(const Update&) = delete;

   private:
    void close();
    TextScreen& screen_;
  };

 private:
  void startIfNeeded();
  void printItem(std::string_view bytes, bool endOfLine);
  void lineFeedOnGrid();
  void scrollWindow();
  void blankRow(int row);
  void drawKeyLine();
  void streamWrite(std::string_view bytes);
  void streamNewLine();

  DisplayDevice& display_;
  ProcessDevice& process_;
  FatalErrorReport& report_;
  // The frame handed to the display: its cells are the grid itself, its
  // cursor set at each present, so that a present copies the grid once.
  ScreenFrame frame_;
  ScreenCells& cells_ = frame_.cells;
  int cursorRow_ = 1;
  int cursorColumn_ = 1;
  int foreground_ = color::lightGrey;
  int background_ = color::black;
  std::uint8_t attribute_ = kPlainAttribute;
  CursorShape cursorShape_ = CursorShape::original;
  bool keyLineShown_ = false;
  bool started_ = false;
  bool redirected_ = false;  // standard output is not the console
  int streamColumn_ = 1;     // column of the redirected output stream
  int updateDepth_ = 0;
  bool shownAtOnce_ = false;  // an open update asked for the display's flush
};

}  // namespace torva

#pragma once
// An in-memory display for tests: keeps the last frame presented, to be read
// cell by cell. Every present is on it at once; flushes are only counted.

#include <string>

#include "platform/interface/Display.h"

namespace torva {

class MemoryDisplay : public DisplayDevice {
 public:
  std::string_view name() const override { return "memory display"; }
  void present(const ScreenFrame& frame) override;
  void flush() override { ++flushes_; }
  void ringBell() override { ++bells_; }

  std::uint8_t charAt(int row, int column) const { return frame_.cells[cellOffset(row, column)]; }
  std::uint8_t attributeAt(int row, int column) const { return frame_.cells[cellOffset(row, column) + 1]; }
  // The characters of row `row` from `column`, `length` of them.
  std::string text(int row, int column = 1, int length = kScreenColumns) const;
  // The row's characters with trailing blanks removed.
  std::string line(int row) const;
  const ScreenFrame& frame() const { return frame_; }
  const ScreenCells& cells() const { return frame_.cells; }
  int cursorRow() const { return frame_.cursorRow; }
  int cursorColumn() const { return frame_.cursorColumn; }
  CursorShape cursorShape() const { return frame_.cursorShape; }
  long presents() const { return presents_; }
  long flushes() const { return flushes_; }
  long bells() const { return bells_; }

 private:
  ScreenFrame frame_{ScreenCells{}};
  long presents_ = 0;
  long flushes_ = 0;
  long bells_ = 0;
};

}  // namespace torva

/*
 * Keeps the latest frame in memory and reads its characters back as strings.
 */
#include "platform/virtual/MemoryDisplay.h"

namespace torva {

void MemoryDisplay::present(const ScreenFrame& frame) {
  frame_ = frame;
  ++presents_;
}

std::string MemoryDisplay::text(int row, int column, int length) const {
  std::string out;
  // Cut off at the last column: of 80, column 79 with length 5 gives two characters.
  for (int c = column; c < column + length && c <= kScreenColumns; ++c) {
    out += static_cast<char>(charAt(row, c));
  }
  return out;
}

std::string MemoryDisplay::line(int row) const {
  // A row of spaces only comes back empty.
  std::string out = text(row);
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

}  // namespace torva

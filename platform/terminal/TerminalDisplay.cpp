#include "platform/terminal/TerminalDisplay.h"

#include <sys/ioctl.h>

#include <algorithm>

namespace torva {
namespace {

constexpr std::string_view kTooSmallText =
    "torva needs a terminal of at least 80 columns and 25 rows; this one has ";

std::optional<TerminalSize> windowSize(int fd) {
  winsize ws{};
  if (fd < 0 || ::ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) {
    return std::nullopt;
  }
  return TerminalSize{ws.ws_col, ws.ws_row};
}

bool fits(const std::optional<TerminalSize>& size) {
  return !size || (size->columns >= kScreenColumns && size->rows >= kScreenRows);
}

std::string cursorTo(int row, int column) {
  std::string s = "\x1b[";
  if (row != 1) s += std::to_string(row);
  if (column != 1) s += ";" + std::to_string(column);
  return s + "H";
}

// The lowest row that shows anything: a character other than a blank, or a
// background other than black. 0 when every row is blank.
int lowestUsedRow(const ScreenCells& cells) {
  for (int row = kScreenRows; row >= 1; --row) {
    for (int column = 1; column <= kScreenColumns; ++column) {
      const auto offset = static_cast<std::size_t>(cellOffset(row, column));
      const std::uint8_t code = cells[offset];
      const bool blank = code == 0 || code == 32 || code == 255;
      if (!blank || (cells[offset + 1] & 0x70) != 0) return row;
    }
  }
  return 0;
}

}  // namespace

TerminalDisplay::TerminalDisplay(int fd) : TerminalDisplay(fd, TerminalCapabilities::detect()) {}

TerminalDisplay::TerminalDisplay(int fd, TerminalCapabilities capabilities, SizeProvider size, Clock clock)
    : writer_(fd), encoder_(capabilities), sizeProvider_(std::move(size)), clock_(std::move(clock)) {
  if (!sizeProvider_) sizeProvider_ = [fd] { return windowSize(fd); };
  if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
}

std::optional<TerminalSize> TerminalDisplay::size() const { return sizeProvider_(); }

bool TerminalDisplay::largeEnough() const { return fits(size()); }

// CAN ends a sequence a cut-off write may have left open; the scroll region
// goes back to the whole screen (an end may come between a scroll's set and
// reset).
std::string_view TerminalDisplay::restoreBytes() { return "\x18\x1b[r\x1b[0m\x1b[0 q\x1b[?25h"; }

std::string TerminalDisplay::leaveBytes() const {
  if (!started_) return {};
  std::string out(restoreBytes());
  const int lowest = messageRows_ > 0 ? messageRows_ : (haveFrame_ ? lowestUsedRow(frame_.cells) : 0);
  const int rows = lastSize_ ? lastSize_->rows : kScreenRows;
  if (lowest < rows) {
    out += cursorTo(lowest + 1, 1);
  } else {
    // The picture reaches the bottom: one line feed scrolls it up a row.
    out += cursorTo(rows, 1);
    out += '\n';
  }
  return out;
}

void TerminalDisplay::publishLeaveBytes() {
  if (!leaveListener_) return;
  std::string leave = leaveBytes();
  if (leave == publishedLeave_) return;
  publishedLeave_ = std::move(leave);
  leaveListener_(publishedLeave_);
}

void TerminalDisplay::shutdown() {
  if (shutDown_) return;
  shutDown_ = true;
  if (!writer_.open() || !started_) return;
  writer_.write(leaveBytes());
}

void TerminalDisplay::ringBell() {
  if (!writer_.open() || shutDown_) return;
  const auto now = clock_();
  if (lastBell_ && now - *lastBell_ < kBellInterval) return;
  lastBell_ = now;
  writer_.write("\a");
}

void TerminalDisplay::present(const ScreenFrame& frame) {
  frame_ = frame;
  frame_.cursorRow = std::clamp(frame.cursorRow, 1, kScreenRows);
  frame_.cursorColumn = std::clamp(frame.cursorColumn, 1, kScreenColumns + 1);
  haveFrame_ = true;
  draw(false);
}

void TerminalDisplay::redraw() {
  if (!haveFrame_) return;
  draw(true);
}

std::vector<std::string> TerminalDisplay::tooSmallMessage(TerminalSize size) {
  const std::string text = std::string(kTooSmallText) + std::to_string(size.columns) + "x" +
                           std::to_string(size.rows) + ".";
  const auto width = static_cast<std::size_t>(std::max(size.columns, 1));
  std::vector<std::string> lines(1);
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    std::string_view word(text.data() + start, end - start);
    start = end + 1;
    if (!lines.back().empty() && lines.back().size() + 1 + word.size() > width) lines.emplace_back();
    if (!lines.back().empty()) lines.back() += ' ';
    // A word longer than the whole width is cut where the width ends.
    while (lines.back().size() + word.size() > width) {
      const std::size_t room = width - lines.back().size();
      lines.back() += word.substr(0, room);
      word.remove_prefix(room);
      lines.emplace_back();
    }
    lines.back() += word;
  }
  if (size.rows > 0 && lines.size() > static_cast<std::size_t>(size.rows)) {
    lines.resize(static_cast<std::size_t>(size.rows));
  }
  return lines;
}

void TerminalDisplay::draw(bool full) {
  if (!writer_.open() || shutDown_) return;
  std::string out;
  if (garbled_) {
    out += '\x18';  // CAN: ends an escape sequence that was cut off
    garbled_ = false;
    full = true;
  }
  const std::optional<TerminalSize> now = size();
  if (now != lastSize_) full = true;
  lastSize_ = now;

  bool clear = false;
  if (!started_) {
    // Scroll what the terminal showed up into its scrollback; the grid is
    // then drawn on the emptied screen from the top left.
    const int rows = now ? now->rows : kScreenRows;
    out += "\x1b[0m";
    out += cursorTo(rows, 1);
    out.append(static_cast<std::size_t>(rows), '\n');
    started_ = true;
    shown_.forget();
  } else if (full || messageRows_ > 0) {
    clear = true;
  }

  if (!fits(now)) {
    if (messageRows_ > 0 && !full) return;
    out += "\x1b[0m\x1b[H\x1b[2J";
    const std::vector<std::string> lines = tooSmallMessage(*now);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i > 0) out += "\r\n";
      out += lines[i];
    }
    messageRows_ = static_cast<int>(lines.size());
    shown_.forget();
    write(out);
    return;
  }

  if (clear) {
    out += "\x1b[0m\x1b[2J";
    shown_.forget();
  }
  messageRows_ = 0;
  encoder_.encode(shown_, frame_, now.value_or(TerminalSize{kScreenColumns, kScreenRows}), out);
  write(out);
}

void TerminalDisplay::write(const std::string& bytes) {
  if (writer_.write(bytes) == TerminalWriter::Outcome::stalled) {
    // The terminal takes nothing: the rest is given up and drawn in full later.
    garbled_ = true;
  }
  publishLeaveBytes();
}

}  // namespace torva

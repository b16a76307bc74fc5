#include "platform/terminal/TerminalDisplay.h"

#include <sys/ioctl.h>

#include <algorithm>
#include <new>
#include <utility>

#include "platform/posix/EventLoop.h"
#include "platform/posix/Signals.h"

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

// Whether a row shows anything: a character other than a blank, or a
// background other than black.
bool rowUsed(const ScreenCells& cells, int row) {
  for (int column = 1; column <= kScreenColumns; ++column) {
    const auto offset = static_cast<std::size_t>(cellOffset(row, column));
    const std::uint8_t code = cells[offset];
    const bool blank = code == 0 || code == 32 || code == 255;
    if (!blank || (cells[offset + 1] & 0x70) != 0) return true;
  }
  return false;
}

// The lowest row that shows anything, 0 when every row is blank. The rows
// outside `changed` are those of a frame whose lowest was `before`, so only
// changed rows are looked at, and the rows above `before` only when that
// row has become blank.
int lowestUsedRow(const ScreenCells& cells, RowSet changed, int before) {
  for (int row = kScreenRows; row >= 1; --row) {
    if ((changed & rowBit(row)) == 0) {
      if (row == before) return row;
      if (row > before) continue;
    }
    if (rowUsed(cells, row)) return row;
  }
  return 0;
}

// The rows whose cells differ between two frames.
RowSet rowsThatDiffer(const ScreenCells& a, const ScreenCells& b) {
  RowSet rows = 0;
  constexpr std::size_t kRowBytes = 2 * kScreenColumns;
  for (int row = 1; row <= kScreenRows; ++row) {
    const std::size_t from = cellOffset(row, 1);
    if (!std::equal(a.begin() + static_cast<std::ptrdiff_t>(from),
                    a.begin() + static_cast<std::ptrdiff_t>(from + kRowBytes),
                    b.begin() + static_cast<std::ptrdiff_t>(from))) {
      rows |= rowBit(row);
    }
  }
  return rows;
}

}  // namespace

TerminalDisplay::TerminalDisplay(int fd) : TerminalDisplay(fd, TerminalCapabilities::detect()) {
  setStopRequest([] { return SignalHandlers::terminationRequest() != 0; });
}

TerminalDisplay::TerminalDisplay(int fd, TerminalCapabilities capabilities, SizeProvider size, Clock clock)
    : writer_(fd), encoder_(capabilities), sizeProvider_(std::move(size)), clock_(std::move(clock)) {
  if (!sizeProvider_) sizeProvider_ = [fd] { return windowSize(fd); };
  if (!clock_) clock_ = [] { return EventLoop::now(); };
  size_ = sizeProvider_();
}

bool TerminalDisplay::largeEnough() const { return fits(size_); }

// CAN ends a sequence a cut-off write may have left open; the scroll region
// goes back to the whole screen (an end may come between a scroll's set and
// reset).
std::string_view TerminalDisplay::restoreBytes() { return "\x18\x1b[r\x1b[0m\x1b[0 q\x1b[?25h"; }

std::string TerminalDisplay::leaveBytesBelow(int lowest) const {
  if (lowest < 0) return {};
  std::string out(restoreBytes());
  const int rows = drawnSize_ ? drawnSize_->rows : kScreenRows;
  if (lowest < rows) {
    // The blanks below the picture were painted black: they go back to the
    // terminal's own background (SGR 0 came first).
    out += cursorTo(lowest + 1, 1);
    out += "\x1b[J";
  } else {
    // The picture reaches the bottom: one line feed scrolls it up a row.
    out += cursorTo(rows, 1);
    out += '\n';
  }
  return out;
}

void TerminalDisplay::publishLeaveBytes(int lowest) {
  leaveRow_ = lowest;
  if (!leaveListener_) return;
  std::string leave = leaveBytes();
  if (leave == publishedLeave_) return;
  publishedLeave_ = std::move(leave);
  leaveListener_(publishedLeave_);
}

void TerminalDisplay::shutdown() {
  if (shutDown_) return;
  // The last screen goes out now, a resize still settling or not.
  if (settleAt_ != kForever) {
    settleAt_ = kForever;
    fullDue_ = true;
  }
  try {
    flush();
  } catch (const std::bad_alloc&) {
    // Short of memory at the very end: the terminal is still put back.
  }
  shutDown_ = true;
  if (!writer_.open() || leaveRow_ < 0) return;
  writer_.write(leaveBytes());
}

void TerminalDisplay::present(const ScreenFrame& frame) {
  if (shutDown_) return;
  presented_ = frame;
  presented_.cursorRow = std::clamp(frame.cursorRow, 1, kScreenRows);
  presented_.cursorColumn = std::clamp(frame.cursorColumn, 1, kScreenColumns + 1);
  havePresented_ = true;
}

void TerminalDisplay::flush() {
  if (!writer_.open() || shutDown_ || !havePresented_) return;
  if (settleAt_ != kForever) {
    if (clock_() < settleAt_) return;
    settleAt_ = kForever;
    fullDue_ = true;
  }
  draw();
  send();
}

void TerminalDisplay::ringBell() {
  if (!writer_.open() || shutDown_) return;
  const PitTime now = clock_();
  if (lastBell_ && now - *lastBell_ < kBellInterval) return;
  lastBell_ = now;
  out_.clear();
  outLowest_ = leaveRow_;
  if (havePresented_ && settleAt_ == kForever) draw();
  out_ += '\a';
  send();
}

void TerminalDisplay::redraw() { fullDue_ = true; }

void TerminalDisplay::sizeChanged() {
  size_ = sizeProvider_();
  settleAt_ = clock_() + kResizeSettle;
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

// Builds the next write into out_: empty when nothing has changed.
void TerminalDisplay::draw() {
  out_.clear();
  outLowest_ = leaveRow_;
  bool full = std::exchange(fullDue_, false);
  if (garbled_) {
    out_ += '\x18';  // CAN: ends an escape sequence that was cut off
    garbled_ = false;
    full = true;
  }
  if (size_ != drawnSize_) full = true;
  drawnSize_ = size_;
  if (!full && drawnValid_ && presented_ == drawn_) return;

  bool forgotten = false;
  if (!started_) {
    // Scroll what the terminal showed up into its scrollback; the grid is
    // then drawn on the emptied screen from the top left.
    const int rows = size_ ? size_->rows : kScreenRows;
    out_ += "\x1b[0m";
    out_ += cursorTo(rows, 1);
    out_.append(static_cast<std::size_t>(rows), '\n');
    started_ = true;
    shown_.forget();
    forgotten = true;
  } else if (full || messageRows_ > 0) {
    if (!fits(size_) && messageRows_ > 0 && !full) return;  // the message stays as it is
    out_ += "\x1b[0m\x1b[2J";
    shown_.forget();
    forgotten = true;
  }

  if (!fits(size_)) {
    out_ += "\x1b[H";
    const std::vector<std::string> lines = tooSmallMessage(*size_);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i > 0) out_ += "\r\n";
      out_ += lines[i];
    }
    messageRows_ = static_cast<int>(lines.size());
    shown_.forget();
    drawnValid_ = false;
    outLowest_ = messageRows_;
    return;
  }

  messageRows_ = 0;
  const RowSet changed = forgotten || !drawnValid_ ? kAllRows : rowsThatDiffer(presented_.cells, drawn_.cells);
  encoder_.encode(shown_, presented_, size_.value_or(TerminalSize{kScreenColumns, kScreenRows}), out_, changed);
  drawnLowest_ = lowestUsedRow(presented_.cells, changed, drawnLowest_);
  drawn_ = presented_;
  drawnValid_ = true;
  outLowest_ = drawnLowest_;
}

// Before the bytes go out, the leave bytes are made to hold for what the
// terminal shows now, for what the bytes make it show, and for anything in
// between: a signal may come while they are written.
void TerminalDisplay::send() {
  if (out_.empty()) return;
  publishLeaveBytes(std::max(leaveRow_, outLowest_));
  if (writer_.write(out_) == TerminalWriter::Outcome::stalled) {
    // The terminal takes nothing: the rest is given up and drawn in full
    // later; till then it may show parts of both pictures.
    garbled_ = true;
    return;
  }
  publishLeaveBytes(outLowest_);
}

}  // namespace torva

#pragma once
// The text display on the user's terminal: the 80x25 grid drawn at the top
// left of the normal screen (not the alternate one), with the PC colours,
// the code page 437 glyphs and the cursor mark.
//
// A present only keeps the frame; a flush draws it, which the machine does
// before every wait and at the end: the screen operations between two
// waits cost one write, and only the rows that changed are encoded. Each
// draw hands the frame to the encoder and its bytes to the writer; this
// class keeps what lies around them: the first draw, the too-small
// message, redraws, the terminal's size (read once, and again after each
// resize), the bytes that leave the terminal clean, and the bell.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/interface/Display.h"
#include "platform/interface/Time.h"
#include "platform/terminal/FrameEncoder.h"
#include "platform/terminal/TerminalCapabilities.h"
#include "platform/terminal/TerminalWriter.h"

namespace torva {

class TerminalDisplay final : public DisplayDevice {
 public:
  // The terminal's size now, or nothing when it cannot be told (then the
  // grid is assumed to fit).
  using SizeProvider = std::function<std::optional<TerminalSize>()>;
  // The monotonic clock, in PIT periods: for the bell and the resizes.
  using Clock = std::function<PitTime()>;
  // Told the new leave bytes whenever they change.
  using LeaveListener = std::function<void(std::string_view)>;

  // At most one bell in this time: a run of refused keys is one bell.
  static constexpr PitTime kBellInterval = pitFromMilliseconds(100);
  // A resize is drawn once the size has stayed for this long, so that a
  // storm of them (a window being dragged) is drawn once.
  static constexpr PitTime kResizeSettle = pitFromMilliseconds(50);

  // fd: the terminal to write to, or -1 for none (flushes do nothing). The
  // capabilities are detected; the size is asked of the terminal
  // (TIOCGWINSZ); a request to end the program ends a wait for a terminal
  // that does not read.
  explicit TerminalDisplay(int fd);
  TerminalDisplay(int fd, TerminalCapabilities capabilities, SizeProvider size = {}, Clock clock = {});

  std::string_view name() const override { return "terminal display"; }
  // Draws what is still to be drawn, then writes leaveBytes() if anything
  // was drawn; later presents and flushes do nothing.
  void shutdown() override;
  // Keeps the frame for the next flush.
  void present(const ScreenFrame& frame) override;
  // Draws what changed since the last flush: nothing at all when nothing
  // did, everything after a redraw, a resize or a write that was cut off.
  // While a resize settles, nothing.
  void flush() override;
  // The frame presented so far, then the bell, in one write.
  void ringBell() override;

  // Draws the whole screen at the next flush: after SIGCONT, when the
  // terminal may have lost its contents.
  void redraw();
  // The terminal's size has changed (SIGWINCH): it is read again now, and
  // the screen is drawn in full once no other change has come for
  // kResizeSettle.
  void sizeChanged();
  // When the next flush has something to draw by itself (a settled resize),
  // or kForever: a wait should end there.
  PitTime redrawDeadline() const { return settleAt_; }
  // Whether the terminal has at least 80 columns and 25 rows, by the size
  // last read.
  bool largeEnough() const;
  std::optional<TerminalSize> size() const { return size_; }

  // The bytes that leave the terminal clean as this display found it: any
  // sequence cut off ended, the scroll region, colours and cursor shape
  // reset, the cursor shown at column 1 of the row below the lowest row the
  // picture uses, so that the shell goes on under it, and the rows from
  // there down handed back in the terminal's own colours. Empty while
  // nothing was drawn. `listener` hears every change, before the bytes that
  // make it go out: at any moment they hold for all the terminal may show.
  std::string leaveBytes() const { return leaveBytesBelow(leaveRow_); }
  void onLeaveBytesChange(LeaveListener listener) { leaveListener_ = std::move(listener); }
  // The part of leaveBytes() that does not depend on the state: for a
  // handler that cannot build a string.
  static std::string_view restoreBytes();
  // Where the display writes (its own description of the terminal when it
  // could open one): where the signal paths should write the leave bytes.
  int descriptor() const { return writer_.fd(); }

  // Bytes written to the terminal so far.
  std::uint64_t bytesWritten() const { return writer_.bytesWritten(); }
  // The terminal has gone (hangup, closed): flushes do nothing now.
  bool terminalGone() const { return writer_.gone(); }
  // How long a write may wait for a full terminal before the rest of the
  // update is given up; the next flush draws in full.
  void setWriteTimeout(std::chrono::milliseconds timeout) { writer_.setStallTimeout(timeout); }
  // What ends such a wait at once.
  void setStopRequest(TerminalWriter::StopRequest request) { writer_.setStopRequest(request); }

  // The message shown instead of the grid while the terminal is too small,
  // for a terminal of this size, in lines broken between words to fit it.
  static std::vector<std::string> tooSmallMessage(TerminalSize size);

 private:
  void draw();
  void send();
  std::string leaveBytesBelow(int lowest) const;
  void publishLeaveBytes(int lowest);

  TerminalWriter writer_;
  FrameEncoder encoder_;
  SizeProvider sizeProvider_;
  Clock clock_;
  LeaveListener leaveListener_;

  ScreenFrame presented_;     // the latest frame presented
  bool havePresented_ = false;
  ScreenFrame drawn_;         // the frame last drawn in full or in part
  bool drawnValid_ = false;   // the terminal shows drawn_ wherever shown_ knows it
  int drawnLowest_ = 0;       // the lowest row drawn_ uses (0: none)

  ShownScreen shown_;
  std::string out_;          // the bytes of one write, kept for its room
  int outLowest_ = 0;        // the lowest row they make the terminal show
  bool started_ = false;     // the first draw has scrolled the old contents away
  bool fullDue_ = false;     // the next draw draws everything
  int messageRows_ = 0;      // rows of the too-small message on the terminal, 0 none
  bool garbled_ = false;     // a write was cut off, maybe inside a sequence
  bool shutDown_ = false;
  std::optional<TerminalSize> size_;      // as last read
  std::optional<TerminalSize> drawnSize_; // the size the last draw was made for
  PitTime settleAt_ = kForever;
  std::optional<PitTime> lastBell_;
  int leaveRow_ = -1;  // the lowest row the leave bytes go below; -1 before any draw
  std::string publishedLeave_;
};

}  // namespace torva

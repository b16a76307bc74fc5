#pragma once
// The text display on the user's terminal: the 80x25 grid drawn at the top
// left of the normal screen (not the alternate one), with the PC colours,
// the code page 437 glyphs and the cursor mark. Each present hands the
// frame to the encoder and its bytes to the writer; this class keeps what
// lies around them: the first present, the too-small message, redraws, the
// bytes that leave the terminal clean, and the bell.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/interface/Display.h"
#include "platform/terminal/FrameEncoder.h"
#include "platform/terminal/TerminalCapabilities.h"
#include "platform/terminal/TerminalWriter.h"

namespace torva {

class TerminalDisplay final : public DisplayDevice {
 public:
  // The terminal's size now, or nothing when it cannot be told (then the
  // grid is assumed to fit).
  using SizeProvider = std::function<std::optional<TerminalSize>()>;
  // The terminal's time, for the bell.
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // Told the new leave bytes whenever they change.
  using LeaveListener = std::function<void(std::string_view)>;

  // At most one bell in this time: a run of refused keys is one bell.
  static constexpr std::chrono::milliseconds kBellInterval{100};

  // fd: the terminal to write to, or -1 for none (presents do nothing).
  // The capabilities are detected; the size is asked of fd (TIOCGWINSZ).
  explicit TerminalDisplay(int fd);
  TerminalDisplay(int fd, TerminalCapabilities capabilities, SizeProvider size = {}, Clock clock = {});

  std::string_view name() const override { return "terminal display"; }
  // Writes leaveBytes() if anything was drawn; later presents do nothing.
  void shutdown() override;
  void present(const ScreenFrame& frame) override;
  void ringBell() override;

  // Draws the last frame again in full (or the too-small message); for
  // SIGWINCH and SIGCONT, when the terminal may have lost or moved its
  // contents.
  void redraw();
  // Whether the terminal has at least 80 columns and 25 rows now.
  bool largeEnough() const;
  std::optional<TerminalSize> size() const;

  // The bytes that leave the terminal clean as this display found it: any
  // sequence cut off ended, the scroll region, colours and cursor shape
  // reset, the cursor shown at column 1 of the row below the lowest row the
  // picture uses, so that the shell goes on under it. Empty while nothing
  // was drawn. Changes with the frames; `listener` hears every change.
  std::string leaveBytes() const;
  void onLeaveBytesChange(LeaveListener listener) { leaveListener_ = std::move(listener); }
  // The part of leaveBytes() that does not depend on the state: for a
  // handler that cannot build a string.
  static std::string_view restoreBytes();

  // Bytes written to the terminal so far.
  std::uint64_t bytesWritten() const { return writer_.bytesWritten(); }
  // The terminal has gone (hangup, closed): presents do nothing now.
  bool terminalGone() const { return writer_.gone(); }
  // How long a write may wait for a full terminal (non-blocking fd) before
  // the rest of the update is given up; the next present draws in full.
  void setWriteTimeout(std::chrono::milliseconds timeout) { writer_.setStallTimeout(timeout); }

  // The message shown instead of the grid while the terminal is too small,
  // for a terminal of this size, in lines broken between words to fit it.
  static std::vector<std::string> tooSmallMessage(TerminalSize size);

 private:
  void draw(bool full);
  void write(const std::string& bytes);
  void publishLeaveBytes();

  TerminalWriter writer_;
  FrameEncoder encoder_;
  SizeProvider sizeProvider_;
  Clock clock_;
  LeaveListener leaveListener_;

  ScreenFrame frame_;
  bool haveFrame_ = false;

  ShownScreen shown_;
  bool started_ = false;     // the first present has scrolled the old contents away
  int messageRows_ = 0;      // rows of the too-small message on the terminal, 0 none
  bool garbled_ = false;     // a write was cut off, maybe inside a sequence
  bool shutDown_ = false;
  std::optional<TerminalSize> lastSize_;
  std::optional<std::chrono::steady_clock::time_point> lastBell_;
  std::string publishedLeave_;
};

}  // namespace torva

#pragma once
// The text display on the user's terminal: the 80x25 grid drawn at the top
// left of the normal screen (not the alternate one), updated by writing only
// the cells that changed, with the PC colours, the code page 437 glyphs and
// the cursor mark.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Display.h"

namespace torva {

struct TerminalSize {
  int columns = 0;
  int rows = 0;
  bool operator==(const TerminalSize&) const = default;
};

enum class TerminalColors : std::uint8_t {
  ansi16,      // SGR 30-37, 90-97, 40-47
  palette256,  // SGR 38;5;N with the nearest entry of the colour cube or grey ramp
  trueColor,   // SGR 38;2;R;G;B with the exact PC palette
};

struct TerminalCapabilities {
  TerminalColors colors = TerminalColors::ansi16;
  bool utf8 = true;             // glyphs as UTF-8, else ASCII look-alikes
  bool backColorErase = false;  // erasing fills with the current background

  // From COLORTERM, TERM and its terminfo entry (colors, bce) and the
  // locale's character set (this calls setlocale(LC_CTYPE, "")).
  static TerminalCapabilities detect();
};

class TerminalDisplay final : public DisplayDevice {
 public:
  // The terminal's size now, or nothing when it cannot be told (then the
  // grid is assumed to fit).
  using SizeProvider = std::function<std::optional<TerminalSize>()>;

  // fd: the terminal to write to, or -1 for none (presents do nothing).
  // The capabilities are detected; the size is asked of fd (TIOCGWINSZ).
  explicit TerminalDisplay(int fd);
  TerminalDisplay(int fd, TerminalCapabilities capabilities, SizeProvider size = {});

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

  // The bytes that leave the terminal clean as this display found it: the
  // colours reset, the cursor shown with the terminal's own shape, at the
  // grid cursor. Empty while nothing was drawn. Changes with every present.
  std::string leaveBytes() const;
  // The part of leaveBytes() that does not depend on the state: for a
  // handler that cannot build a string.
  static std::string_view restoreBytes();

  // Bytes written to the terminal so far.
  std::uint64_t bytesWritten() const { return bytesWritten_; }
  // The terminal has gone (hangup, closed): presents do nothing now.
  bool terminalGone() const { return gone_; }
  // How long a write may wait for a full terminal (non-blocking fd) before
  // the rest of the update is given up; the next present draws in full.
  void setWriteTimeout(std::chrono::milliseconds timeout) { writeTimeout_ = timeout; }

  static constexpr std::string_view kTooSmallPrefix =
      "torva needs a terminal of at least 80 columns and 25 rows; this one has ";

  // What the terminal shows, as this display tracks it. Public for the
  // encoder helpers in the implementation file; not an interface.
  struct Pen {
    int foreground = -1;  // PC colour, or -1: the terminal's default
    int background = -1;
    bool blink = false;
  };
  struct Head {
    int row = 0;     // 1..25, 0 unknown
    int column = 0;  // 1..80, 0 unknown (also right after column 80)
    Pen pen;
  };

 private:
  static constexpr std::uint32_t kUnknownCell = 0xFFFFFFFFu;
  using Cells = std::array<std::uint32_t, kScreenRows * kScreenColumns>;

  void draw(bool full);
  void encodeFrame(std::string& out);
  void encodeRow(Head& head, Cells& shown, int row, const Cells& target, std::string& out) const;
  void writeCells(Head& head, Cells& shown, int row, int from, int to, const Cells& target,
                  std::string& out) const;
  void putCell(Head& head, std::uint32_t key, std::string& out) const;
  void setPen(Head& head, std::uint32_t attribute, bool blankOnly, std::string& out) const;
  void moveTo(Head& head, int row, int column, std::string& out) const;
  void encodeCursor(std::string& out);
  std::uint32_t keyOf(std::uint8_t code, std::uint8_t attribute) const;
  void writeOut(const std::string& bytes);

  int fd_;
  TerminalCapabilities caps_;
  SizeProvider sizeProvider_;
  std::chrono::milliseconds writeTimeout_{2000};

  ScreenCells frame_{};
  int cursorRow_ = 1;
  int cursorColumn_ = 1;
  CursorShape cursorShape_ = CursorShape::original;
  bool haveFrame_ = false;

  // Tracked terminal state.
  Cells shown_{};
  Head head_;
  bool started_ = false;       // the first present has scrolled the old contents away
  bool valid_ = false;         // shown_ and head_ describe the terminal
  bool messageShown_ = false;  // the too-small message is on the terminal
  bool garbled_ = false;       // a write was cut off, maybe inside a sequence
  bool gone_ = false;
  bool shutDown_ = false;
  int cursorStyle_ = -1;    // DECSCUSR value last sent, -1 unknown
  int cursorVisible_ = -1;  // 0 hidden, 1 shown, -1 unknown
  std::optional<TerminalSize> lastSize_;
  std::uint64_t bytesWritten_ = 0;
};

}  // namespace torva

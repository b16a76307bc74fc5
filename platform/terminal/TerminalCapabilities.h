#pragma once
// What the user's terminal can show: its colours, whether erasing fills with
// the current background, whether it repeats a character, whether it takes
// UTF-8. Found once at start.

#include <cstdint>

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
  bool backColorErase = false;  // erasing and scrolling fill with the current background
  bool repeat = false;          // CSI n b repeats the character before it (REP)

  // From COLORTERM, TERM and its terminfo entry (colors, bce, rep) and the
  // character set of the locale the program has set (nl_langinfo; the
  // locale itself is left alone).
  static TerminalCapabilities detect();
};

}  // namespace torva

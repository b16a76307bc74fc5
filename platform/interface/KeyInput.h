#pragma once
// The keyboard: key presses in the order typed, a notice of every key-down,
// and Ctrl+Break as an event of its own. When standard input is redirected,
// its bytes are the key presses (characters only) and it can end.

#include <cstdint>
#include <optional>

#include "platform/interface/Driver.h"

namespace torva {

struct KeyPress {
  enum class Kind : std::uint8_t { character, extended };
  Kind kind = Kind::character;
  std::uint8_t code = 0;  // a character code 1..255, or a PC scan code

  static constexpr KeyPress character(std::uint8_t c) { return {Kind::character, c}; }
  static constexpr KeyPress extended(std::uint8_t scan) { return {Kind::extended, scan}; }
  friend bool operator==(const KeyPress&, const KeyPress&) = default;
};

// The calls about keys (takeKey, keyWaiting, discardKeys, keyDownCount)
// first take in what the keyboard has already sent, without waiting: a key
// typed before such a call is in the buffer, and counted, when it answers.
// takeBreak and inputEnded answer from what has been taken in. Keys also
// arrive while the program waits (ClockDevice::waitUntil).
class KeyInputDevice : public Driver {
 public:
  // Takes the next key press from the buffer; nothing when none is waiting.
  virtual std::optional<KeyPress> takeKey() = 0;
  virtual bool keyWaiting() = 0;
  // Drops every key press waiting in the buffer.
  virtual void discardKeys() = 0;
  // Grows by one at every key-down (modifier keys and Ctrl+Break included,
  // where the terminal reports them); a pause ends when it changes.
  virtual std::uint64_t keyDownCount() = 0;
  // Whether Ctrl+Break was pressed since the last call; clears the mark.
  virtual bool takeBreak() = 0;
  // True once a redirected standard input has ended and every byte of it
  // has been taken. Always false for the console keyboard.
  virtual bool inputEnded() = 0;
};

}  // namespace torva

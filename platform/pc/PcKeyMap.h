#pragma once
// The PC keyboard over any of today's keyboards. A key-down, by the key's
// USB HID usage (its place on the keyboard, as the PC's scan codes are) and
// the modifier state, gives what the PC's keyboard gave for it: a character,
// an extended key's scan code, Ctrl+Break, or only the notice of a key-down.
// Printable characters come from the system's text input instead, so that
// the user's layout and dead keys work; PcTyping puts the two streams
// together so that every key types once.
//
// SDL's scancodes are HID usages, and a browser's KeyboardEvent.code names
// them: each front end turns its key events into these.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/interface/KeyInput.h"

namespace torva {

// USB HID usages of the keyboard page (0x07), as the PC map needs them.
namespace hid {
inline constexpr std::uint16_t a = 0x04, z = 0x1D;
inline constexpr std::uint16_t digit1 = 0x1E, digit2 = 0x1F, digit6 = 0x23, digit0 = 0x27;
inline constexpr std::uint16_t enter = 0x28, escape = 0x29, backspace = 0x2A, tab = 0x2B, space = 0x2C;
inline constexpr std::uint16_t minus = 0x2D, equals = 0x2E, leftBracket = 0x2F, rightBracket = 0x30;
inline constexpr std::uint16_t backslash = 0x31, nonUsHash = 0x32, semicolon = 0x33, apostrophe = 0x34;
inline constexpr std::uint16_t grave = 0x35, comma = 0x36, period = 0x37, slash = 0x38, capsLock = 0x39;
inline constexpr std::uint16_t f1 = 0x3A, f12 = 0x45;
inline constexpr std::uint16_t printScreen = 0x46, scrollLock = 0x47, pause = 0x48;
inline constexpr std::uint16_t insert = 0x49, home = 0x4A, pageUp = 0x4B, deleteKey = 0x4C, end = 0x4D;
inline constexpr std::uint16_t pageDown = 0x4E, right = 0x4F, left = 0x50, down = 0x51, up = 0x52;
inline constexpr std::uint16_t numLock = 0x53, kpDivide = 0x54, kpMultiply = 0x55, kpMinus = 0x56;
inline constexpr std::uint16_t kpPlus = 0x57, kpEnter = 0x58, kp1 = 0x59, kp9 = 0x61, kp0 = 0x62;
inline constexpr std::uint16_t kpPeriod = 0x63, nonUsBackslash = 0x64, application = 0x65;
inline constexpr std::uint16_t international1 = 0x87;
inline constexpr std::uint16_t leftCtrl = 0xE0, leftShift = 0xE1, leftAlt = 0xE2, leftGui = 0xE3;
inline constexpr std::uint16_t rightCtrl = 0xE4, rightShift = 0xE5, rightAlt = 0xE6, rightGui = 0xE7;
// One past the highest usage of the page: a set of held keys fits below.
inline constexpr std::uint16_t kUsageCount = 0x100;
}  // namespace hid

// The modifier state of a key event, as bits of our own: either Shift,
// either Ctrl, either Alt, the locks, and the layout's own shift level
// (AltGr, where the layout has one).
using PcModifiers = unsigned;
namespace pcmod {
inline constexpr PcModifiers none = 0;
inline constexpr PcModifiers shift = 1u << 0;
inline constexpr PcModifiers ctrl = 1u << 1;
inline constexpr PcModifiers alt = 1u << 2;
inline constexpr PcModifiers numLock = 1u << 3;
inline constexpr PcModifiers capsLock = 1u << 4;
inline constexpr PcModifiers layoutShift = 1u << 5;
}  // namespace pcmod

struct PcKey {
  enum class Kind : std::uint8_t {
    press,     // a key press for the keyboard buffer (`press`)
    breakKey,  // Ctrl+Break: it sets the pending break and is never buffered
    modifier,  // Shift, Ctrl or Alt alone
    text,      // a character key: what it types comes from text input
    nothing,   // a key that gives the PC nothing with these modifiers
  };
  Kind kind = Kind::nothing;
  KeyPress press{};

  static constexpr PcKey of(KeyPress p) { return {Kind::press, p}; }
  static constexpr PcKey only(Kind k) { return {k, {}}; }
  friend bool operator==(const PcKey&, const PcKey&) = default;
};

// What a key-down gives the PC. Every key-down, whatever its kind, is also
// a key-down notice (it ends a pause). Alt takes precedence over Ctrl, and
// Ctrl over Shift, as in the PC's keyboard handler; Num Lock and Shift
// together give the keypad's cursor keys, as on the PC. The layout's own
// shift level leaves character keys to text input.
PcKey pcKeyFor(std::uint16_t usage, PcModifiers modifiers);

// The code page 437 code each character of a text-input string types, or
// nothing where the PC set has no such character (the bell sounds then).
// The glyphs of the codes 1 to 31 give nothing as well: those codes are the
// control keys (Enter, Esc, Ctrl+U...), which come from key events, and a
// typed "§" must not erase the line.
std::vector<std::optional<std::uint8_t>> cp437CodesOfText(const std::string& utf8);

// Text input also comes for keys that the key-down already gave a press for
// (Alt+letter, keypad digits) or that give the PC nothing (Ctrl+1): text is
// typed only after a key-down of a character key. A key's text comes right
// after its key-down, so a text answers that key-down only: after it, and
// after a key-up, text types again. Modifier key-downs leave that as it is;
// text with no key-down before it (an input method) types.
class PcTyping {
 public:
  PcKey keyDown(std::uint16_t usage, PcModifiers modifiers);
  void keyUp() { textTypes_ = true; }
  // The codes to type for a text-input event; empty when the text belongs
  // to a key-down that gave its own press or nothing.
  std::vector<std::optional<std::uint8_t>> textInput(const std::string& utf8);

 private:
  bool textTypes_ = true;
};

}  // namespace torva

#pragma once
// The PC keyboard over SDL's key events. A key-down, by its SDL scancode (the
// key's place on the keyboard, as the PC's scan codes are) and the modifier
// state, gives what the PC's keyboard gave for it: a character, an extended
// key's scan code, Ctrl+Break, or only the notice of a key-down. Printable
// characters come from SDL's text input instead, so that the user's layout
// and dead keys work; SdlTyping puts the two streams together so that every
// key types once.
//
// Only SDL's headers are used here: the names of its scancodes and
// modifiers.

#include <SDL_keycode.h>
#include <SDL_scancode.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/interface/KeyInput.h"

namespace torva {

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
// shift level (AltGr, KMOD_MODE) leaves character keys to text input.
PcKey pcKeyFor(SDL_Scancode scancode, SDL_Keymod modifiers);

// The code page 437 code each character of a text-input string types, or
// nothing where the PC set has no such character (the bell sounds then).
// The glyphs of the codes 1 to 31 give nothing as well: those codes are the
// control keys (Enter, Esc, Ctrl+U...), which come from key events, and a
// typed "§" must not erase the line.
std::vector<std::optional<std::uint8_t>> cp437CodesOfText(const std::string& utf8);

// SDL sends text input for keys that the key-down already gave a press for
// (Alt+letter, keypad digits) or that give the PC nothing (Ctrl+1): text is
// typed only after a key-down of a character key. SDL sends a key's text
// right after its key-down, so a text answers that key-down only: after it,
// and after a key-up, text types again. Modifier key-downs leave that as it
// is; text with no key-down before it (an input method) types.
class SdlTyping {
 public:
  PcKey keyDown(SDL_Scancode scancode, SDL_Keymod modifiers);
  void keyUp() { textTypes_ = true; }
  // The codes to type for a text-input event; empty when the text belongs
  // to a key-down that gave its own press or nothing.
  std::vector<std::optional<std::uint8_t>> textInput(const std::string& utf8);

 private:
  bool textTypes_ = true;
};

}  // namespace torva

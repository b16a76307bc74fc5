#include "platform/window/SdlKeyMap.h"

#include <array>
#include <utility>

#include "platform/interface/Cp437.h"
#include "platform/interface/ScanCode.h"

namespace torva {
namespace {

// Which of the PC's shift states applies: its keyboard handler looks at Alt
// first, then Ctrl, then Shift.
enum class Level { plain, shift, ctrl, alt };

Level levelOf(SDL_Keymod modifiers) {
  if ((modifiers & KMOD_ALT) != 0) return Level::alt;
  if ((modifiers & KMOD_CTRL) != 0) return Level::ctrl;
  if ((modifiers & KMOD_SHIFT) != 0) return Level::shift;
  return Level::plain;
}

constexpr PcKey character(std::uint8_t code) { return PcKey::of(KeyPress::character(code)); }
constexpr PcKey extended(std::uint8_t scan) { return PcKey::of(KeyPress::extended(scan)); }
constexpr PcKey kText = PcKey::only(PcKey::Kind::text);
constexpr PcKey kNothing = PcKey::only(PcKey::Kind::nothing);

constexpr std::uint8_t kEnter = 13, kBackspace = 8, kTab = 9, kEsc = 27, kSpace = 32;
constexpr std::uint8_t kCtrlEnter = 10, kCtrlBackspace = 127;

// The cursor and editing keys: their scan code and that of their Ctrl form
// (0: Ctrl gives nothing).
struct CursorKey {
  std::uint8_t scan;
  std::uint8_t ctrlScan;
};
constexpr CursorKey kHome{scan::home, scan::ctrlHome}, kUp{scan::up, 0}, kPgUp{scan::pageUp, scan::ctrlPageUp},
    kLeft{scan::left, scan::ctrlLeft}, kCentre{0, 0}, kRight{scan::right, scan::ctrlRight},
    kEnd{scan::end, scan::ctrlEnd}, kDown{scan::down, 0}, kPgDn{scan::pageDown, scan::ctrlPageDown},
    kIns{scan::insert, 0}, kDel{scan::del, 0};

PcKey cursorKey(CursorKey key, Level level) {
  if (level == Level::alt) return kNothing;
  const std::uint8_t code = level == Level::ctrl ? key.ctrlScan : key.scan;
  return code == 0 ? kNothing : extended(code);
}

PcKey functionKey(int index, Level level) {  // index 0 for F1 .. 11 for F12
  const bool low = index < 10;
  const int offset = low ? index : index - 10;
  int code = 0;
  switch (level) {
    case Level::plain: code = (low ? scan::f1 : scan::f11) + offset; break;
    case Level::shift: code = (low ? scan::shiftF1 : scan::shiftF11) + offset; break;
    case Level::ctrl: code = (low ? scan::ctrlF1 : scan::ctrlF11) + offset; break;
    case Level::alt: code = (low ? scan::altF1 : scan::altF11) + offset; break;
  }
  return extended(static_cast<std::uint8_t>(code));
}

// A key of the main block that types a character: `ctrl` is what Ctrl
// gives (nothing when empty), `altScan` the extended key of Alt (0: none).
PcKey characterKey(Level level, bool layoutLevel, std::optional<PcKey> ctrl, std::uint8_t altScan) {
  if (layoutLevel) return kText;
  switch (level) {
    case Level::alt: return altScan == 0 ? kNothing : extended(altScan);
    case Level::ctrl: return ctrl.value_or(kNothing);
    default: return kText;
  }
}

// The keypad's digit keys and its point, from 0 to 9 and then the point:
// the cursor key each stands for without Num Lock.
constexpr std::array<CursorKey, 11> kKeypadCursor = {kIns, kEnd, kDown, kPgDn, kLeft, kCentre,
                                                     kRight, kHome, kUp, kPgUp, kDel};

PcKey keypadKey(int index, Level level, SDL_Keymod modifiers) {  // 0-9, 10 the point
  // Ctrl gives the cursor keys' Ctrl forms whatever Num Lock says; Alt with
  // the keypad enters a code by its number on the PC, which is not built.
  if (level == Level::alt) return kNothing;
  const bool numLock = (modifiers & KMOD_NUM) != 0;
  if (level != Level::ctrl && numLock != (level == Level::shift)) {
    return character(index == 10 ? '.' : static_cast<std::uint8_t>('0' + index));
  }
  return cursorKey(kKeypadCursor[static_cast<std::size_t>(index)], level);
}

// The keypad's operator keys and Enter: the same with Shift; Ctrl and Alt
// give the PC nothing (Ctrl+Enter is line feed).
PcKey keypadOperator(std::uint8_t code, Level level) {
  if (level == Level::alt) return kNothing;
  if (level == Level::ctrl) return code == kEnter ? character(kCtrlEnter) : kNothing;
  return character(code);
}

}  // namespace

PcKey pcKeyFor(SDL_Scancode scancode, SDL_Keymod modifiers) {
  const Level level = levelOf(modifiers);
  const bool layoutLevel = (modifiers & KMOD_MODE) != 0;
  const int sc = scancode;

  if (sc >= SDL_SCANCODE_A && sc <= SDL_SCANCODE_Z) {
    const int letter = sc - SDL_SCANCODE_A;
    return characterKey(level, layoutLevel, character(static_cast<std::uint8_t>(1 + letter)),
                        scan::kLetters[static_cast<std::size_t>(letter)]);
  }
  if (sc >= SDL_SCANCODE_1 && sc <= SDL_SCANCODE_0) {
    const int digit = sc - SDL_SCANCODE_1;  // 0 for 1 .. 9 for 0
    std::optional<PcKey> ctrl;
    if (sc == SDL_SCANCODE_2) ctrl = extended(scan::ctrl2);
    if (sc == SDL_SCANCODE_6) ctrl = character(30);  // Ctrl+^
    return characterKey(level, layoutLevel, ctrl, static_cast<std::uint8_t>(scan::alt1 + digit));
  }
  if (sc >= SDL_SCANCODE_F1 && sc <= SDL_SCANCODE_F12) return functionKey(sc - SDL_SCANCODE_F1, level);
  if (sc >= SDL_SCANCODE_KP_1 && sc <= SDL_SCANCODE_KP_9) return keypadKey(sc - SDL_SCANCODE_KP_1 + 1, level, modifiers);

  switch (scancode) {
    case SDL_SCANCODE_MINUS: return characterKey(level, layoutLevel, character(31), scan::altWith('-'));  // Ctrl+_
    case SDL_SCANCODE_EQUALS: return characterKey(level, layoutLevel, std::nullopt, scan::altEquals);
    case SDL_SCANCODE_LEFTBRACKET: return characterKey(level, layoutLevel, character(27), 0);
    case SDL_SCANCODE_RIGHTBRACKET: return characterKey(level, layoutLevel, character(29), 0);
    // The key left of Enter is one key for the PC, whatever its legend.
    case SDL_SCANCODE_BACKSLASH:
    case SDL_SCANCODE_NONUSHASH: return characterKey(level, layoutLevel, character(28), 0);
    case SDL_SCANCODE_SEMICOLON:
    case SDL_SCANCODE_APOSTROPHE:
    case SDL_SCANCODE_GRAVE:
    case SDL_SCANCODE_COMMA:
    case SDL_SCANCODE_PERIOD:
    case SDL_SCANCODE_SLASH:
    case SDL_SCANCODE_NONUSBACKSLASH: return characterKey(level, layoutLevel, std::nullopt, 0);
    case SDL_SCANCODE_SPACE:
      // Ctrl and Alt with the space bar still give a blank.
      if (layoutLevel || level == Level::plain || level == Level::shift) return kText;
      return character(kSpace);

    case SDL_SCANCODE_RETURN:
      if (level == Level::alt) return kNothing;
      return character(level == Level::ctrl ? kCtrlEnter : kEnter);
    case SDL_SCANCODE_BACKSPACE:
      if (level == Level::alt) return kNothing;
      return character(level == Level::ctrl ? kCtrlBackspace : kBackspace);
    case SDL_SCANCODE_TAB:
      if (level == Level::plain) return character(kTab);
      return level == Level::shift ? extended(scan::shiftTab) : kNothing;
    case SDL_SCANCODE_ESCAPE: return level == Level::alt ? kNothing : character(kEsc);

    case SDL_SCANCODE_INSERT: return cursorKey(kIns, level);
    case SDL_SCANCODE_DELETE: return cursorKey(kDel, level);
    case SDL_SCANCODE_HOME: return cursorKey(kHome, level);
    case SDL_SCANCODE_END: return cursorKey(kEnd, level);
    case SDL_SCANCODE_PAGEUP: return cursorKey(kPgUp, level);
    case SDL_SCANCODE_PAGEDOWN: return cursorKey(kPgDn, level);
    case SDL_SCANCODE_LEFT: return cursorKey(kLeft, level);
    case SDL_SCANCODE_RIGHT: return cursorKey(kRight, level);
    case SDL_SCANCODE_UP: return cursorKey(kUp, level);
    case SDL_SCANCODE_DOWN: return cursorKey(kDown, level);

    case SDL_SCANCODE_KP_0: return keypadKey(0, level, modifiers);
    case SDL_SCANCODE_KP_PERIOD: return keypadKey(10, level, modifiers);
    case SDL_SCANCODE_KP_ENTER: return keypadOperator(kEnter, level);
    case SDL_SCANCODE_KP_PLUS: return keypadOperator('+', level);
    case SDL_SCANCODE_KP_MINUS: return keypadOperator('-', level);
    case SDL_SCANCODE_KP_MULTIPLY: return keypadOperator('*', level);
    case SDL_SCANCODE_KP_DIVIDE: return keypadOperator('/', level);

    // Break is Ctrl with Pause, or with Scroll Lock, where the PC's first
    // keyboards had it.
    case SDL_SCANCODE_PAUSE:
    case SDL_SCANCODE_SCROLLLOCK: return (modifiers & KMOD_CTRL) != 0 ? PcKey::only(PcKey::Kind::breakKey) : kNothing;
    case SDL_SCANCODE_PRINTSCREEN: return level == Level::ctrl ? extended(scan::ctrlPrintScreen) : kNothing;

    case SDL_SCANCODE_LSHIFT:
    case SDL_SCANCODE_RSHIFT:
    case SDL_SCANCODE_LCTRL:
    case SDL_SCANCODE_RCTRL:
    case SDL_SCANCODE_LALT:
    case SDL_SCANCODE_RALT:
    case SDL_SCANCODE_MODE: return PcKey::only(PcKey::Kind::modifier);

    // The lock keys, and the system and menu keys of later keyboards: no
    // key press.
    case SDL_SCANCODE_CAPSLOCK:
    case SDL_SCANCODE_NUMLOCKCLEAR:
    case SDL_SCANCODE_LGUI:
    case SDL_SCANCODE_RGUI:
    case SDL_SCANCODE_APPLICATION: return kNothing;

    // Keys the PC had not: whatever text the layout gives them types.
    default: return kText;
  }
}

std::vector<std::optional<std::uint8_t>> cp437CodesOfText(const std::string& utf8) {
  std::vector<std::optional<std::uint8_t>> codes;
  for (std::size_t pos = 0; pos < utf8.size();) {
    const char32_t codePoint = decodeUtf8(utf8, pos);
    std::optional<std::uint8_t> code = codePoint < 32 ? std::nullopt : unicodeToCp437(codePoint);
    if (code && *code < 32) code.reset();
    codes.push_back(code);
  }
  return codes;
}

PcKey SdlTyping::keyDown(SDL_Scancode scancode, SDL_Keymod modifiers) {
  const PcKey key = pcKeyFor(scancode, modifiers);
  if (key.kind != PcKey::Kind::modifier) textTypes_ = key.kind == PcKey::Kind::text;
  return key;
}

std::vector<std::optional<std::uint8_t>> SdlTyping::textInput(const std::string& utf8) {
  const bool types = std::exchange(textTypes_, true);
  if (!types) return {};
  return cp437CodesOfText(utf8);
}

}  // namespace torva

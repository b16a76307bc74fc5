#include "platform/pc/PcKeyMap.h"

#include <array>
#include <utility>

#include "platform/interface/Cp437.h"
#include "platform/interface/ScanCode.h"

namespace torva {
namespace {

// Which of the PC's shift states applies: its keyboard handler looks at Alt
// first, then Ctrl, then Shift.
enum class Level { plain, shift, ctrl, alt };

Level levelOf(PcModifiers modifiers) {
  if ((modifiers & pcmod::alt) != 0) return Level::alt;
  if ((modifiers & pcmod::ctrl) != 0) return Level::ctrl;
  if ((modifiers & pcmod::shift) != 0) return Level::shift;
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

PcKey keypadKey(int index, Level level, PcModifiers modifiers) {  // 0-9, 10 the point
  // Ctrl gives the cursor keys' Ctrl forms whatever Num Lock says; Alt with
  // the keypad enters a code by its number on the PC, which is not built.
  if (level == Level::alt) return kNothing;
  const bool numLock = (modifiers & pcmod::numLock) != 0;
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

PcKey pcKeyFor(std::uint16_t usage, PcModifiers modifiers) {
  const Level level = levelOf(modifiers);
  const bool layoutLevel = (modifiers & pcmod::layoutShift) != 0;
  const int sc = usage;

  if (sc >= hid::a && sc <= hid::z) {
    const int letter = sc - hid::a;
    return characterKey(level, layoutLevel, character(static_cast<std::uint8_t>(1 + letter)),
                        scan::kLetters[static_cast<std::size_t>(letter)]);
  }
  if (sc >= hid::digit1 && sc <= hid::digit0) {
    const int digit = sc - hid::digit1;  // 0 for 1 .. 9 for 0
    std::optional<PcKey> ctrl;
    if (sc == hid::digit2) ctrl = extended(scan::ctrl2);
    if (sc == hid::digit6) ctrl = character(30);  // Ctrl+^
    return characterKey(level, layoutLevel, ctrl, static_cast<std::uint8_t>(scan::alt1 + digit));
  }
  if (sc >= hid::f1 && sc <= hid::f12) return functionKey(sc - hid::f1, level);
  if (sc >= hid::kp1 && sc <= hid::kp9) return keypadKey(sc - hid::kp1 + 1, level, modifiers);

  switch (usage) {
    case hid::minus: return characterKey(level, layoutLevel, character(31), scan::altWith('-'));  // Ctrl+_
    case hid::equals: return characterKey(level, layoutLevel, std::nullopt, scan::altEquals);
    case hid::leftBracket: return characterKey(level, layoutLevel, character(27), 0);
    case hid::rightBracket: return characterKey(level, layoutLevel, character(29), 0);
    // The key left of Enter is one key for the PC, whatever its legend.
    case hid::backslash:
    case hid::nonUsHash: return characterKey(level, layoutLevel, character(28), 0);
    case hid::semicolon:
    case hid::apostrophe:
    case hid::grave:
    case hid::comma:
    case hid::period:
    case hid::slash:
    case hid::nonUsBackslash: return characterKey(level, layoutLevel, std::nullopt, 0);
    case hid::space:
      // Ctrl and Alt with the space bar still give a blank.
      if (layoutLevel || level == Level::plain || level == Level::shift) return kText;
      return character(kSpace);

    case hid::enter:
      if (level == Level::alt) return kNothing;
      return character(level == Level::ctrl ? kCtrlEnter : kEnter);
    case hid::backspace:
      if (level == Level::alt) return kNothing;
      return character(level == Level::ctrl ? kCtrlBackspace : kBackspace);
    case hid::tab:
      if (level == Level::plain) return character(kTab);
      return level == Level::shift ? extended(scan::shiftTab) : kNothing;
    case hid::escape: return level == Level::alt ? kNothing : character(kEsc);

    case hid::insert: return cursorKey(kIns, level);
    case hid::deleteKey: return cursorKey(kDel, level);
    case hid::home: return cursorKey(kHome, level);
    case hid::end: return cursorKey(kEnd, level);
    case hid::pageUp: return cursorKey(kPgUp, level);
    case hid::pageDown: return cursorKey(kPgDn, level);
    case hid::left: return cursorKey(kLeft, level);
    case hid::right: return cursorKey(kRight, level);
    case hid::up: return cursorKey(kUp, level);
    case hid::down: return cursorKey(kDown, level);

    case hid::kp0: return keypadKey(0, level, modifiers);
    case hid::kpPeriod: return keypadKey(10, level, modifiers);
    case hid::kpEnter: return keypadOperator(kEnter, level);
    case hid::kpPlus: return keypadOperator('+', level);
    case hid::kpMinus: return keypadOperator('-', level);
    case hid::kpMultiply: return keypadOperator('*', level);
    case hid::kpDivide: return keypadOperator('/', level);

    // Break is Ctrl with Pause, or with Scroll Lock, where the PC's first
    // keyboards had it.
    case hid::pause:
    case hid::scrollLock: return (modifiers & pcmod::ctrl) != 0 ? PcKey::only(PcKey::Kind::breakKey) : kNothing;
    case hid::printScreen: return level == Level::ctrl ? extended(scan::ctrlPrintScreen) : kNothing;

    case hid::leftShift:
    case hid::rightShift:
    case hid::leftCtrl:
    case hid::rightCtrl:
    case hid::leftAlt:
    case hid::rightAlt: return PcKey::only(PcKey::Kind::modifier);

    // The lock keys, and the system and menu keys of later keyboards: no
    // key press.
    case hid::capsLock:
    case hid::numLock:
    case hid::leftGui:
    case hid::rightGui:
    case hid::application: return kNothing;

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

PcKey PcTyping::keyDown(std::uint16_t usage, PcModifiers modifiers) {
  const PcKey key = pcKeyFor(usage, modifiers);
  if (key.kind != PcKey::Kind::modifier) textTypes_ = key.kind == PcKey::Kind::text;
  return key;
}

std::vector<std::optional<std::uint8_t>> PcTyping::textInput(const std::string& utf8) {
  const bool types = std::exchange(textTypes_, true);
  if (!types) return {};
  return cp437CodesOfText(utf8);
}

}  // namespace torva

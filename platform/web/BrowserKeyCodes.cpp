/*
 * Turns a browser key code into a USB HID usage. usageOfKeyCode first tries the families whose
 * usages run in sequence (letters, then digits, function keys and keypad digits through numbered)
 * and computes the usage from the first of the family. What is left is looked up by exact,
 * case-sensitive name in kCodes, and a name found nowhere gives 0.
 */
#include "platform/web/BrowserKeyCodes.h"

#include <algorithm>
#include <array>
#include <utility>

#include "platform/pc/PcKeyMap.h"

namespace torva {
namespace {

// One row of the table; two names may share a usage, as MetaLeft and OSLeft do.
struct Code {
  std::string_view name;
  std::uint16_t usage;
};

// The codes of the UI Events KeyboardEvent code values that are not a
// letter, a digit, a function key or a keypad digit (those are counted).
constexpr std::array kCodes = std::to_array<Code>({
    {"Enter", hid::enter},
    {"Escape", hid::escape},
    {"Backspace", hid::backspace},
    {"Tab", hid::tab},
    {"Space", hid::space},
    {"Minus", hid::minus},
    {"Equal", hid::equals},
    {"BracketLeft", hid::leftBracket},
    {"BracketRight", hid::rightBracket},
    {"Backslash", hid::backslash},
    {"Semicolon", hid::semicolon},
    {"Quote", hid::apostrophe},
    {"Backquote", hid::grave},
    {"Comma", hid::comma},
    {"Period", hid::period},
    {"Slash", hid::slash},
    {"CapsLock", hid::capsLock},
    {"PrintScreen", hid::printScreen},
    {"ScrollLock", hid::scrollLock},
    {"Pause", hid::pause},
    {"Insert", hid::insert},
    {"Home", hid::home},
    {"PageUp", hid::pageUp},
    {"Delete", hid::deleteKey},
    {"End", hid::end},
    {"PageDown", hid::pageDown},
    {"ArrowRight", hid::right},
    {"ArrowLeft", hid::left},
    {"ArrowDown", hid::down},
    {"ArrowUp", hid::up},
    {"NumLock", hid::numLock},
    {"NumpadDivide", hid::kpDivide},
    {"NumpadMultiply", hid::kpMultiply},
    {"NumpadSubtract", hid::kpMinus},
    {"NumpadAdd", hid::kpPlus},
    {"NumpadEnter", hid::kpEnter},
    {"Numpad0", hid::kp0},
    {"NumpadDecimal", hid::kpPeriod},
    {"IntlBackslash", hid::nonUsBackslash},
    {"ContextMenu", hid::application},
    {"IntlRo", hid::international1},
    {"ControlLeft", hid::leftCtrl},
    {"ShiftLeft", hid::leftShift},
    {"AltLeft", hid::leftAlt},
    {"MetaLeft", hid::leftGui},
    {"OSLeft", hid::leftGui},
    {"ControlRight", hid::rightCtrl},
    {"ShiftRight", hid::rightShift},
    {"AltRight", hid::rightAlt},
    {"MetaRight", hid::rightGui},
    {"OSRight", hid::rightGui},
});

// "<prefix><n>" with n from `first` to `last`: n, else -1.
int numbered(std::string_view code, std::string_view prefix, int first, int last) {
  if (!code.starts_with(prefix)) return -1;
  const std::string_view digits = code.substr(prefix.size());
  // Two digits are enough for the ranges asked for and keep n at 99 or below. The length test also
  // turns away "NumpadEnter", whose rest is "Enter".
  if (digits.empty() || digits.size() > 2) return -1;
  int n = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  // "F12" builds 1, then 1 * 10 + 2 = 12, and passes; "F13" gives 13, outside 1 to 12, and so -1.
  return n >= first && n <= last ? n : -1;
}

}  // namespace

std::uint16_t usageOfKeyCode(std::string_view code) {
  if (code.size() == 4 && code.starts_with("Key") && code[3] >= 'A' && code[3] <= 'Z') {
    // "KeyC" is two past A, so it gives hid::a + 2.
    return static_cast<std::uint16_t>(hid::a + (code[3] - 'A'));
  }
  if (const int digit = numbered(code, "Digit", 0, 9); digit >= 0) {
    // HID puts 0 after 9, so digit 0 needs its own case; "Digit3" gives hid::digit1 + 2.
    return static_cast<std::uint16_t>(digit == 0 ? hid::digit0 : hid::digit1 + digit - 1);
  }
  if (const int f = numbered(code, "F", 1, 12); f >= 0) return static_cast<std::uint16_t>(hid::f1 + f - 1);
  // Keypad 0 follows 9 in HID too, so the range starts at 1 and "Numpad0" falls through to the
  // table.
  if (const int pad = numbered(code, "Numpad", 1, 9); pad >= 0) return static_cast<std::uint16_t>(hid::kp1 + pad - 1);
  const auto found = std::find_if(kCodes.begin(), kCodes.end(), [code](const Code& c) { return c.name == code; });
  return found == kCodes.end() ? 0 : found->usage;
}

}  // namespace torva

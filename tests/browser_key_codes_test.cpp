// The page's key codes: each KeyboardEvent.code names a key by its place on
// the keyboard, as its USB HID usage does; a code the PC's map does not know,
// or a string that is no code at all, is 0.

#include <gtest/gtest.h>

#include <string_view>

#include "platform/web/BrowserKeyCodes.h"

namespace torva {
namespace {

struct Case {
  std::string_view code;
  std::uint16_t usage;
};

TEST(BrowserKeyCodesTest, CodesAreTheKeysUsages) {
  // The usages as the HID usage tables number them, so that a key off by
  // one in a counted range shows.
  const Case cases[] = {
      {"KeyA", 0x04},         {"KeyM", 0x10},         {"KeyZ", 0x1D},          {"Digit1", 0x1E},
      {"Digit5", 0x22},       {"Digit9", 0x26},       {"Digit0", 0x27},        {"Enter", 0x28},
      {"Escape", 0x29},       {"Backspace", 0x2A},    {"Tab", 0x2B},           {"Space", 0x2C},
      {"Minus", 0x2D},        {"Equal", 0x2E},        {"BracketLeft", 0x2F},   {"BracketRight", 0x30},
      {"Backslash", 0x31},    {"Semicolon", 0x33},    {"Quote", 0x34},         {"Backquote", 0x35},
      {"Comma", 0x36},        {"Period", 0x37},       {"Slash", 0x38},         {"CapsLock", 0x39},
      {"F1", 0x3A},           {"F7", 0x40},           {"F10", 0x43},           {"F12", 0x45},
      {"PrintScreen", 0x46},  {"ScrollLock", 0x47},   {"Pause", 0x48},         {"Insert", 0x49},
      {"Home", 0x4A},         {"PageUp", 0x4B},       {"Delete", 0x4C},        {"End", 0x4D},
      {"PageDown", 0x4E},     {"ArrowRight", 0x4F},   {"ArrowLeft", 0x50},     {"ArrowDown", 0x51},
      {"ArrowUp", 0x52},      {"NumLock", 0x53},      {"NumpadDivide", 0x54},  {"NumpadMultiply", 0x55},
      {"NumpadSubtract", 0x56}, {"NumpadAdd", 0x57},  {"NumpadEnter", 0x58},   {"Numpad1", 0x59},
      {"Numpad5", 0x5D},      {"Numpad9", 0x61},      {"Numpad0", 0x62},       {"NumpadDecimal", 0x63},
      {"IntlBackslash", 0x64}, {"ContextMenu", 0x65}, {"IntlRo", 0x87},
      {"ControlLeft", 0xE0},  {"ShiftLeft", 0xE1},    {"AltLeft", 0xE2},       {"MetaLeft", 0xE3},
      {"ControlRight", 0xE4}, {"ShiftRight", 0xE5},   {"AltRight", 0xE6},      {"MetaRight", 0xE7},
      // The names older browsers give the logo keys.
      {"OSLeft", 0xE3},       {"OSRight", 0xE7},
  };
  for (const Case& c : cases) EXPECT_EQ(usageOfKeyCode(c.code), c.usage) << c.code;
}

TEST(BrowserKeyCodesTest, WhatIsNoKeyOfThePcIsZero) {
  const Case cases[] = {
      // Keys the PC's keyboard did not have.
      {"F13", 0}, {"F24", 0}, {"NumpadEqual", 0}, {"IntlYen", 0}, {"Lang1", 0}, {"AudioVolumeUp", 0},
      {"Unidentified", 0}, {"", 0},
      // Near misses of the counted names: past their range, a letter in
      // the wrong case, a prefix alone, something after the number.
      {"Digit10", 0}, {"Numpad10", 0}, {"F0", 0}, {"F123", 0}, {"F1x", 0}, {"Keya", 0}, {"KeyAA", 0},
      {"Key", 0}, {"Digit", 0}, {"Numpad", 0}, {"F", 0}, {"Digit-1", 0},
      // The table's names match whole and in their case only.
      {"enter", 0}, {"EnterX", 0}, {"Ente", 0}, {" Enter", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(usageOfKeyCode(c.code), c.usage) << '"' << c.code << '"';
}

}  // namespace
}  // namespace torva

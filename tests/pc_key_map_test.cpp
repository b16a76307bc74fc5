// The PC keyboard over the keys' HID usages, as tables: the extended keys with
// their scan codes, the control characters keys give, the keypad with and
// without Num Lock, modifier key-downs, Ctrl+Break, the keys left to text
// input, the code page 437 codes of typed text, and each key typing once
// when it comes both as a key-down and as text.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/pc/PcKeyMap.h"

namespace torva {
namespace {

// The usages of the keys, as the HID usage tables number them.
namespace k {
using namespace hid;
constexpr std::uint16_t digit3 = 0x20, digit4 = 0x21, digit5 = 0x22, digit7 = 0x24, digit8 = 0x25, digit9 = 0x26;
constexpr std::uint16_t f5 = 0x3E, f11 = 0x44;
constexpr std::uint16_t kp2 = 0x5A, kp3 = 0x5B, kp4 = 0x5C, kp5 = 0x5D, kp6 = 0x5E, kp7 = 0x5F, kp8 = 0x60;
constexpr std::uint16_t unknown = 0;
}  // namespace k

PcModifiers mods(PcModifiers bits) { return bits; }

constexpr PcModifiers kNone = pcmod::none;
constexpr PcModifiers kShift = pcmod::shift;
constexpr PcModifiers kCtrl = pcmod::ctrl;
constexpr PcModifiers kAlt = pcmod::alt;
constexpr PcModifiers kNum = pcmod::numLock;

PcKey ext(int scan) { return PcKey::of(KeyPress::extended(static_cast<std::uint8_t>(scan))); }
PcKey chr(int code) { return PcKey::of(KeyPress::character(static_cast<std::uint8_t>(code))); }
const PcKey kText = PcKey::only(PcKey::Kind::text);
const PcKey kNothing = PcKey::only(PcKey::Kind::nothing);
const PcKey kModifier = PcKey::only(PcKey::Kind::modifier);
const PcKey kBreak = PcKey::only(PcKey::Kind::breakKey);

std::string describe(const PcKey& key) {
  switch (key.kind) {
    case PcKey::Kind::press:
      return (key.press.kind == KeyPress::Kind::extended ? "extended " : "character ") + std::to_string(key.press.code);
    case PcKey::Kind::breakKey: return "break";
    case PcKey::Kind::modifier: return "modifier";
    case PcKey::Kind::text: return "text";
    case PcKey::Kind::nothing: return "nothing";
  }
  return "?";
}

struct KeyCase {
  std::uint16_t scancode;  // the HID usage
  PcModifiers modifiers;
  PcKey expected;
};

void expectKeys(const std::vector<KeyCase>& cases) {
  for (const KeyCase& c : cases) {
    const PcKey got = pcKeyFor(c.scancode, mods(c.modifiers));
    EXPECT_EQ(got, c.expected) << "usage 0x" << std::hex << c.scancode << " modifiers 0x" << c.modifiers << std::dec
                               << ": got " << describe(got) << ", want " << describe(c.expected);
  }
}

std::uint16_t letter(char c) { return static_cast<std::uint16_t>(k::a + (c - 'A')); }

TEST(PcKeyMapTest, FunctionKeysWithShiftCtrlAndAlt) {
  std::vector<KeyCase> cases;
  for (int i = 0; i < 10; ++i) {
    const auto f = static_cast<std::uint16_t>(k::f1 + i);
    cases.push_back({f, kNone, ext(59 + i)});
    cases.push_back({f, kShift, ext(84 + i)});
    cases.push_back({f, kCtrl, ext(94 + i)});
    cases.push_back({f, kAlt, ext(104 + i)});
  }
  cases.insert(cases.end(), {
                                {k::f11, kNone, ext(133)},
                                {k::f12, kNone, ext(134)},
                                {k::f11, kShift, ext(135)},
                                {k::f12, pcmod::shift, ext(136)},
                                {k::f11, kCtrl, ext(137)},
                                {k::f12, pcmod::ctrl, ext(138)},
                                {k::f11, kAlt, ext(139)},
                                {k::f12, pcmod::alt, ext(140)},
                                // Alt before Ctrl before Shift, as the PC's handler looks.
                                {k::f1, kCtrl | kAlt, ext(104)},
                                {k::f1, kCtrl | kShift, ext(94)},
                                {k::f12, kShift | kAlt, ext(140)},
                                // Lock states change nothing.
                                {k::f5, kNum | pcmod::capsLock, ext(63)},
                            });
  expectKeys(cases);
}

TEST(PcKeyMapTest, AltWithLettersDigitsMinusAndEquals) {
  const struct {
    char letter;
    int scan;
  } letters[] = {{'Q', 16}, {'W', 17}, {'E', 18}, {'R', 19}, {'T', 20}, {'Y', 21}, {'U', 22}, {'I', 23}, {'O', 24},
                 {'P', 25}, {'A', 30}, {'S', 31}, {'D', 32}, {'F', 33}, {'G', 34}, {'H', 35}, {'J', 36}, {'K', 37},
                 {'L', 38}, {'Z', 44}, {'X', 45}, {'C', 46}, {'V', 47}, {'B', 48}, {'N', 49}, {'M', 50}};
  std::vector<KeyCase> cases;
  for (const auto& l : letters) {
    cases.push_back({letter(l.letter), kAlt, ext(l.scan)});
    cases.push_back({letter(l.letter), pcmod::alt | kShift | kCtrl, ext(l.scan)});
  }
  const std::uint16_t digits[] = {k::digit1, k::digit2, k::digit3, k::digit4,
                                 k::digit5, k::digit6, k::digit7, k::digit8,
                                 k::digit9, k::digit0, k::minus, k::equals};
  for (int i = 0; i < 12; ++i) cases.push_back({digits[i], kAlt, ext(120 + i)});
  expectKeys(cases);
}

TEST(PcKeyMapTest, CursorAndEditingKeysAndTheirCtrlForms) {
  expectKeys({
      {k::home, kNone, ext(71)},       {k::up, kNone, ext(72)},
      {k::pageUp, kNone, ext(73)},     {k::left, kNone, ext(75)},
      {k::right, kNone, ext(77)},      {k::end, kNone, ext(79)},
      {k::down, kNone, ext(80)},       {k::pageDown, kNone, ext(81)},
      {k::insert, kNone, ext(82)},     {k::deleteKey, kNone, ext(83)},
      // Shift and Num Lock leave the separate block alone.
      {k::left, kShift, ext(75)},      {k::deleteKey, kShift | kNum, ext(83)},
      {k::left, kCtrl, ext(115)},      {k::right, pcmod::ctrl, ext(116)},
      {k::end, kCtrl, ext(117)},       {k::pageDown, kCtrl, ext(118)},
      {k::home, kCtrl, ext(119)},      {k::pageUp, kCtrl, ext(132)},
      {k::printScreen, kCtrl, ext(114)},
      {k::tab, kShift, ext(15)},       {k::digit2, kCtrl, ext(3)},
      {k::digit2, kCtrl | kShift, ext(3)},
      // Forms the PC has no key press for.
      {k::up, kCtrl, kNothing},        {k::down, kCtrl, kNothing},
      {k::insert, kCtrl, kNothing},    {k::deleteKey, kCtrl, kNothing},
      {k::home, kAlt, kNothing},       {k::left, kAlt, kNothing},
      {k::printScreen, kNone, kNothing}, {k::printScreen, kShift, kNothing},
      {k::tab, kCtrl, kNothing},       {k::tab, kAlt, kNothing},
  });
}

TEST(PcKeyMapTest, ControlCharactersOfKeys) {
  std::vector<KeyCase> cases = {
      {k::enter, kNone, chr(13)},      {k::enter, kShift, chr(13)},
      {k::enter, kCtrl, chr(10)},      {k::backspace, kNone, chr(8)},
      {k::backspace, kShift, chr(8)},   {k::backspace, kCtrl, chr(127)},
      {k::tab, kNone, chr(9)},          {k::escape, kNone, chr(27)},
      {k::escape, kShift, chr(27)},     {k::escape, kCtrl, chr(27)},
      {k::leftBracket, kCtrl, chr(27)}, {k::backslash, kCtrl, chr(28)},
      {k::nonUsHash, kCtrl, chr(28)},   {k::rightBracket, kCtrl, chr(29)},
      {k::digit6, kCtrl | kShift, chr(30)},  {k::digit6, kCtrl, chr(30)},
      {k::minus, kCtrl | kShift, chr(31)}, {k::minus, kCtrl, chr(31)},
      {k::space, kCtrl, chr(32)},       {k::space, kAlt, chr(32)},
      {k::enter, kAlt, kNothing},      {k::backspace, kAlt, kNothing},
      {k::escape, kAlt, kNothing},
      // Ctrl with the other keys of the main block gives nothing.
      {k::digit1, kCtrl, kNothing},          {k::digit0, kCtrl, kNothing},
      {k::equals, kCtrl, kNothing},     {k::semicolon, kCtrl, kNothing},
      {k::comma, kCtrl, kNothing},      {k::slash, kCtrl, kNothing},
      {k::leftBracket, kAlt, kNothing}, {k::grave, kAlt, kNothing},
  };
  for (char l = 'A'; l <= 'Z'; ++l) {
    cases.push_back({letter(l), kCtrl, chr(l - 'A' + 1)});
    cases.push_back({letter(l), pcmod::ctrl | kShift | pcmod::capsLock, chr(l - 'A' + 1)});
  }
  expectKeys(cases);
}

TEST(PcKeyMapTest, KeypadWithAndWithoutNumLock) {
  const std::uint16_t pad[] = {k::kp0, k::kp1, k::kp2, k::kp3,
                              k::kp4, k::kp5, k::kp6, k::kp7,
                              k::kp8, k::kp9, k::kpPeriod};
  // Without Num Lock: Ins End Down PgDn Left (5: nothing) Right Home Up PgUp Del.
  const PcKey cursor[] = {ext(82), ext(79), ext(80), ext(81), ext(75), kNothing,
                          ext(77), ext(71), ext(72), ext(73), ext(83)};
  // With Ctrl, whatever Num Lock says: Ctrl+End, Ctrl+PgDn, Ctrl+Left,
  // Ctrl+Right, Ctrl+Home, Ctrl+PgUp; nothing for the others.
  const PcKey ctrl[] = {kNothing, ext(117), kNothing, ext(118), ext(115), kNothing,
                        ext(116), ext(119), kNothing, ext(132), kNothing};
  const char typed[] = "0123456789.";
  std::vector<KeyCase> cases;
  for (int i = 0; i < 11; ++i) {
    cases.push_back({pad[i], kNum, chr(typed[i])});
    cases.push_back({pad[i], kNum | pcmod::shift, cursor[i]});  // Shift turns Num Lock round
    cases.push_back({pad[i], kNone, cursor[i]});
    cases.push_back({pad[i], kShift, chr(typed[i])});
    cases.push_back({pad[i], kCtrl | kNum, ctrl[i]});
    cases.push_back({pad[i], kCtrl, ctrl[i]});
    cases.push_back({pad[i], kAlt | kNum, kNothing});
  }
  cases.insert(cases.end(), {
                                {k::kpEnter, kNone, chr(13)},    {k::kpEnter, kNum, chr(13)},
                                {k::kpEnter, kCtrl, chr(10)},    {k::kpEnter, kAlt, kNothing},
                                {k::kpPlus, kNone, chr('+')},    {k::kpPlus, kNum | kShift, chr('+')},
                                {k::kpMinus, kNum, chr('-')},    {k::kpMinus, kShift, chr('-')},
                                {k::kpMultiply, kNone, chr('*')}, {k::kpDivide, kNum, chr('/')},
                                {k::kpPlus, kCtrl, kNothing},    {k::kpMultiply, kCtrl, kNothing},
                                {k::kpDivide, kAlt, kNothing},
                            });
  expectKeys(cases);
}

TEST(PcKeyMapTest, ModifiersBreakAndKeysOfNoPress) {
  expectKeys({
      // Shift, Ctrl and Alt alone: only the key-down notice, with or
      // without the key itself among the modifiers.
      {k::leftShift, kShift, kModifier},   {k::rightShift, pcmod::shift, kModifier},
      {k::leftCtrl, kCtrl, kModifier},     {k::rightCtrl, pcmod::ctrl | kShift, kModifier},
      {k::leftAlt, kAlt, kModifier},       {k::rightAlt, kNone, kModifier},
      {k::rightAlt, pcmod::layoutShift, kModifier},
      // Ctrl+Break: Ctrl with Pause, or with Scroll Lock.
      {k::pause, kCtrl, kBreak},        {k::pause, pcmod::ctrl, kBreak},
      {k::pause, kCtrl | kAlt, kBreak}, {k::scrollLock, kCtrl, kBreak},
      {k::scrollLock, pcmod::ctrl | kShift, kBreak},
      {k::pause, kNone, kNothing},      {k::pause, kAlt, kNothing},
      {k::scrollLock, kNone, kNothing},
      // Lock keys and the keys the PC had not.
      {k::capsLock, kNone, kNothing},   {k::numLock, kNum, kNothing},
      {k::leftGui, kNone, kNothing},   {k::application, kNone, kNothing},
  });
}

TEST(PcKeyMapTest, CharacterKeysLeaveTheirCharacterToTextInput) {
  std::vector<KeyCase> cases = {
      {k::space, kNone, kText},       {k::space, kShift, kText},
      {k::digit1, kNone, kText},           {k::digit0, kShift, kText},
      {k::minus, kNone, kText},       {k::equals, kShift, kText},
      {k::leftBracket, kNone, kText}, {k::backslash, kShift, kText},
      {k::semicolon, kNone, kText},   {k::apostrophe, kShift, kText},
      {k::grave, kNone, kText},       {k::comma, kNone, kText},
      {k::period, kShift, kText},     {k::slash, kNone, kText},
      {k::nonUsBackslash, kNone, kText},
      // The layout's own level (AltGr) types what the layout says, also
      // with Ctrl or Alt held.
      {letter('Q'), pcmod::layoutShift, kText},          {letter('E'), pcmod::layoutShift | kCtrl | kAlt, kText},
      {k::digit2, pcmod::layoutShift | kCtrl, kText}, {k::space, pcmod::layoutShift | kAlt, kText},
      // Keys beyond the PC's: their layout's text, if any.
      {k::international1, kNone, kText}, {k::unknown, kNone, kText},
  };
  for (char l = 'A'; l <= 'Z'; ++l) {
    cases.push_back({letter(l), kNone, kText});
    cases.push_back({letter(l), kShift | pcmod::capsLock | kNum, kText});
  }
  expectKeys(cases);
}

TEST(PcKeyMapTest, TextTypesItsCodePage437Codes) {
  using Codes = std::vector<std::optional<std::uint8_t>>;
  const std::nullopt_t none = std::nullopt;
  const struct {
    std::string text;
    Codes codes;
  } cases[] = {
      {"a", {97}},
      {"Z~ ", {90, 126, 32}},
      {"\xC3\xA9", {130}},                       // é
      {"\xC3\xBC\xC3\x9F", {129, 225}},          // üß
      {"\xC2\xBD", {171}},                       // ½
      {"\xCE\xA3", {228}},                       // Σ
      {"\xE2\x96\x91", {176}},                   // ░
      {"\xE2\x8C\x82", {127}},                   // ⌂
      {"\xC2\xA0", {255}},                       // no-break space
      {"\xE2\x82\xAC", {none}},                  // € is not in the set
      {"a\xE2\x82\xAC" "b", {97, none, 98}},
      {"\xC2\xA7", {none}},                      // § is code 21, Ctrl+U
      {"\xC2\xB6", {none}},                      // ¶ is code 20, Ctrl+T
      {"\xE2\x99\xAA", {none}},                  // ♪ is code 13, Enter
      {"\xE2\x98\xBA", {none}},                  // ☺ is code 1
      {"\x7F", {none}},
      {"\xFF", {none}},                          // not UTF-8
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(cp437CodesOfText(c.text), c.codes) << "text \"" << c.text << "\"";
}

// One event after another as a front end delivers them: a key-down or a text input.
struct Event {
  std::uint16_t scancode = k::unknown;
  PcModifiers modifiers = 0;
  const char* text = nullptr;  // a text-input event when set
  bool up = false;             // a key-up
};

// What the events type: key presses from key-downs, codes from text.
std::vector<KeyPress> typed(const std::vector<Event>& events) {
  PcTyping typing;
  std::vector<KeyPress> out;
  for (const Event& e : events) {
    if (e.text != nullptr) {
      for (const auto& code : typing.textInput(e.text)) {
        if (code) out.push_back(KeyPress::character(*code));
      }
    } else if (e.up) {
      typing.keyUp();
    } else if (const PcKey key = typing.keyDown(e.scancode, mods(e.modifiers)); key.kind == PcKey::Kind::press) {
      out.push_back(key.press);
    }
  }
  return out;
}

TEST(PcTypingTest, EveryKeyTypesOnce) {
  const auto c = [](int code) { return KeyPress::character(static_cast<std::uint8_t>(code)); };
  const auto x = [](int scan) { return KeyPress::extended(static_cast<std::uint8_t>(scan)); };
  const struct {
    const char* name;
    std::vector<Event> events;
    std::vector<KeyPress> typed;
  } cases[] = {
      {"a letter", {{letter('A')}, {.text = "a"}}, {c('a')}},
      {"a shifted letter", {{k::leftShift, kShift}, {letter('A'), kShift}, {.text = "A"}}, {c('A')}},
      {"Alt+letter with its text", {{letter('X'), kAlt}, {.text = "x"}}, {x(45)}},
      {"a keypad digit with its text", {{k::kp7, kNum}, {.text = "7"}}, {c('7')}},
      {"Ctrl+space with a blank as text", {{k::space, kCtrl}, {.text = " "}}, {c(32)}},
      {"Ctrl+1, nothing for the PC", {{k::digit1, kCtrl}, {.text = "1"}}, {}},
      {"a dead key, then the letter", {{k::apostrophe}, {letter('E')}, {.text = "\xC3\xA9"}}, {c(130)}},
      {"text from an input method, no key-down", {{.text = "\xC3\xB1"}}, {c(164)}},
      {"a key the PC had not, typing a character", {{k::unknown}, {.text = "\xC3\xA0"}}, {c(133)}},
      {"a modifier between the key and its text", {{letter('B')}, {k::rightShift, pcmod::shift}, {.text = "b"}}, {c('b')}},
      {"Alt+letter, then a letter",
       {{letter('F'), kAlt}, {.text = "f"}, {letter('G')}, {.text = "g"}},
       {x(33), c('g')}},
      {"a letter held down", {{letter('K')}, {.text = "k"}, {letter('K')}, {.text = "k"}}, {c('k'), c('k')}},
      {"Enter between two digits", {{k::digit4}, {.text = "4"}, {k::enter}, {k::digit2}, {.text = "2"}},
       {c('4'), c(13), c('2')}},
      {"a character not in the set", {{letter('E'), pcmod::layoutShift}, {.text = "\xE2\x82\xAC"}}, {}},
      // A key's text follows its key-down at once: what comes later
      // is an input method's.
      {"Alt+letter, then text from an input method",
       {{letter('X'), kAlt}, {.text = "x"}, {.text = "\xC3\xB1"}},
       {x(45), c(164)}},
      {"a function key released, then text from an input method",
       {{k::f1}, {.up = true}, {.text = "\xC3\xB1"}},
       {x(59), c(164)}},
      {"a function key's own text", {{k::f1}, {.text = "1"}}, {x(59)}},
  };
  for (const auto& tc : cases) EXPECT_EQ(typed(tc.events), tc.typed) << tc.name;
}

TEST(PcTypingTest, TextOutsideTheSetIsRefusedNotDropped) {
  // The window rings the bell for a character the PC set lacks: the code is
  // missing but the character is there.
  PcTyping typing;
  typing.keyDown(letter('E'), mods(pcmod::layoutShift));
  EXPECT_EQ(typing.textInput("\xE2\x82\xAC"), (std::vector<std::optional<std::uint8_t>>{std::nullopt}));
  typing.keyDown(letter('E'), mods(kAlt));
  EXPECT_TRUE(typing.textInput("e").empty());
}

}  // namespace
}  // namespace torva

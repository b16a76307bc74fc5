// The PC keyboard over SDL's key events, as tables: the extended keys with
// their scan codes, the control characters keys give, the keypad with and
// without Num Lock, modifier key-downs, Ctrl+Break, the keys left to text
// input, the code page 437 codes of typed text, and each key typing once
// when SDL reports it both as a key-down and as text.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/window/SdlKeyMap.h"

namespace torva {
namespace {

SDL_Keymod mods(int bits) { return static_cast<SDL_Keymod>(bits); }

constexpr int kNone = KMOD_NONE;
constexpr int kShift = KMOD_LSHIFT;
constexpr int kCtrl = KMOD_LCTRL;
constexpr int kAlt = KMOD_LALT;
constexpr int kNum = KMOD_NUM;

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
  SDL_Scancode scancode;
  int modifiers;
  PcKey expected;
};

void expectKeys(const std::vector<KeyCase>& cases) {
  for (const KeyCase& c : cases) {
    const PcKey got = pcKeyFor(c.scancode, mods(c.modifiers));
    EXPECT_EQ(got, c.expected) << "scancode " << c.scancode << " modifiers 0x" << std::hex << c.modifiers << std::dec
                               << ": got " << describe(got) << ", want " << describe(c.expected);
  }
}

SDL_Scancode letter(char c) { return static_cast<SDL_Scancode>(SDL_SCANCODE_A + (c - 'A')); }

TEST(SdlKeyMapTest, FunctionKeysWithShiftCtrlAndAlt) {
  std::vector<KeyCase> cases;
  for (int i = 0; i < 10; ++i) {
    const auto f = static_cast<SDL_Scancode>(SDL_SCANCODE_F1 + i);
    cases.push_back({f, kNone, ext(59 + i)});
    cases.push_back({f, kShift, ext(84 + i)});
    cases.push_back({f, kCtrl, ext(94 + i)});
    cases.push_back({f, kAlt, ext(104 + i)});
  }
  cases.insert(cases.end(), {
                                {SDL_SCANCODE_F11, kNone, ext(133)},
                                {SDL_SCANCODE_F12, kNone, ext(134)},
                                {SDL_SCANCODE_F11, kShift, ext(135)},
                                {SDL_SCANCODE_F12, KMOD_RSHIFT, ext(136)},
                                {SDL_SCANCODE_F11, kCtrl, ext(137)},
                                {SDL_SCANCODE_F12, KMOD_RCTRL, ext(138)},
                                {SDL_SCANCODE_F11, kAlt, ext(139)},
                                {SDL_SCANCODE_F12, KMOD_RALT, ext(140)},
                                // Alt before Ctrl before Shift, as the PC's handler looks.
                                {SDL_SCANCODE_F1, kCtrl | kAlt, ext(104)},
                                {SDL_SCANCODE_F1, kCtrl | kShift, ext(94)},
                                {SDL_SCANCODE_F12, kShift | kAlt, ext(140)},
                                // Lock states change nothing.
                                {SDL_SCANCODE_F5, kNum | KMOD_CAPS, ext(63)},
                            });
  expectKeys(cases);
}

TEST(SdlKeyMapTest, AltWithLettersDigitsMinusAndEquals) {
  const struct {
    char letter;
    int scan;
  } letters[] = {{'Q', 16}, {'W', 17}, {'E', 18}, {'R', 19}, {'T', 20}, {'Y', 21}, {'U', 22}, {'I', 23}, {'O', 24},
                 {'P', 25}, {'A', 30}, {'S', 31}, {'D', 32}, {'F', 33}, {'G', 34}, {'H', 35}, {'J', 36}, {'K', 37},
                 {'L', 38}, {'Z', 44}, {'X', 45}, {'C', 46}, {'V', 47}, {'B', 48}, {'N', 49}, {'M', 50}};
  std::vector<KeyCase> cases;
  for (const auto& l : letters) {
    cases.push_back({letter(l.letter), kAlt, ext(l.scan)});
    cases.push_back({letter(l.letter), KMOD_RALT | kShift | kCtrl, ext(l.scan)});
  }
  const SDL_Scancode digits[] = {SDL_SCANCODE_1, SDL_SCANCODE_2, SDL_SCANCODE_3, SDL_SCANCODE_4,
                                 SDL_SCANCODE_5, SDL_SCANCODE_6, SDL_SCANCODE_7, SDL_SCANCODE_8,
                                 SDL_SCANCODE_9, SDL_SCANCODE_0, SDL_SCANCODE_MINUS, SDL_SCANCODE_EQUALS};
  for (int i = 0; i < 12; ++i) cases.push_back({digits[i], kAlt, ext(120 + i)});
  expectKeys(cases);
}

TEST(SdlKeyMapTest, CursorAndEditingKeysAndTheirCtrlForms) {
  expectKeys({
      {SDL_SCANCODE_HOME, kNone, ext(71)},       {SDL_SCANCODE_UP, kNone, ext(72)},
      {SDL_SCANCODE_PAGEUP, kNone, ext(73)},     {SDL_SCANCODE_LEFT, kNone, ext(75)},
      {SDL_SCANCODE_RIGHT, kNone, ext(77)},      {SDL_SCANCODE_END, kNone, ext(79)},
      {SDL_SCANCODE_DOWN, kNone, ext(80)},       {SDL_SCANCODE_PAGEDOWN, kNone, ext(81)},
      {SDL_SCANCODE_INSERT, kNone, ext(82)},     {SDL_SCANCODE_DELETE, kNone, ext(83)},
      // Shift and Num Lock leave the separate block alone.
      {SDL_SCANCODE_LEFT, kShift, ext(75)},      {SDL_SCANCODE_DELETE, kShift | kNum, ext(83)},
      {SDL_SCANCODE_LEFT, kCtrl, ext(115)},      {SDL_SCANCODE_RIGHT, KMOD_RCTRL, ext(116)},
      {SDL_SCANCODE_END, kCtrl, ext(117)},       {SDL_SCANCODE_PAGEDOWN, kCtrl, ext(118)},
      {SDL_SCANCODE_HOME, kCtrl, ext(119)},      {SDL_SCANCODE_PAGEUP, kCtrl, ext(132)},
      {SDL_SCANCODE_PRINTSCREEN, kCtrl, ext(114)},
      {SDL_SCANCODE_TAB, kShift, ext(15)},       {SDL_SCANCODE_2, kCtrl, ext(3)},
      {SDL_SCANCODE_2, kCtrl | kShift, ext(3)},
      // Forms the PC has no key press for.
      {SDL_SCANCODE_UP, kCtrl, kNothing},        {SDL_SCANCODE_DOWN, kCtrl, kNothing},
      {SDL_SCANCODE_INSERT, kCtrl, kNothing},    {SDL_SCANCODE_DELETE, kCtrl, kNothing},
      {SDL_SCANCODE_HOME, kAlt, kNothing},       {SDL_SCANCODE_LEFT, kAlt, kNothing},
      {SDL_SCANCODE_PRINTSCREEN, kNone, kNothing}, {SDL_SCANCODE_PRINTSCREEN, kShift, kNothing},
      {SDL_SCANCODE_TAB, kCtrl, kNothing},       {SDL_SCANCODE_TAB, kAlt, kNothing},
  });
}

TEST(SdlKeyMapTest, ControlCharactersOfKeys) {
  std::vector<KeyCase> cases = {
      {SDL_SCANCODE_RETURN, kNone, chr(13)},      {SDL_SCANCODE_RETURN, kShift, chr(13)},
      {SDL_SCANCODE_RETURN, kCtrl, chr(10)},      {SDL_SCANCODE_BACKSPACE, kNone, chr(8)},
      {SDL_SCANCODE_BACKSPACE, kShift, chr(8)},   {SDL_SCANCODE_BACKSPACE, kCtrl, chr(127)},
      {SDL_SCANCODE_TAB, kNone, chr(9)},          {SDL_SCANCODE_ESCAPE, kNone, chr(27)},
      {SDL_SCANCODE_ESCAPE, kShift, chr(27)},     {SDL_SCANCODE_ESCAPE, kCtrl, chr(27)},
      {SDL_SCANCODE_LEFTBRACKET, kCtrl, chr(27)}, {SDL_SCANCODE_BACKSLASH, kCtrl, chr(28)},
      {SDL_SCANCODE_NONUSHASH, kCtrl, chr(28)},   {SDL_SCANCODE_RIGHTBRACKET, kCtrl, chr(29)},
      {SDL_SCANCODE_6, kCtrl | kShift, chr(30)},  {SDL_SCANCODE_6, kCtrl, chr(30)},
      {SDL_SCANCODE_MINUS, kCtrl | kShift, chr(31)}, {SDL_SCANCODE_MINUS, kCtrl, chr(31)},
      {SDL_SCANCODE_SPACE, kCtrl, chr(32)},       {SDL_SCANCODE_SPACE, kAlt, chr(32)},
      {SDL_SCANCODE_RETURN, kAlt, kNothing},      {SDL_SCANCODE_BACKSPACE, kAlt, kNothing},
      {SDL_SCANCODE_ESCAPE, kAlt, kNothing},
      // Ctrl with the other keys of the main block gives nothing.
      {SDL_SCANCODE_1, kCtrl, kNothing},          {SDL_SCANCODE_0, kCtrl, kNothing},
      {SDL_SCANCODE_EQUALS, kCtrl, kNothing},     {SDL_SCANCODE_SEMICOLON, kCtrl, kNothing},
      {SDL_SCANCODE_COMMA, kCtrl, kNothing},      {SDL_SCANCODE_SLASH, kCtrl, kNothing},
      {SDL_SCANCODE_LEFTBRACKET, kAlt, kNothing}, {SDL_SCANCODE_GRAVE, kAlt, kNothing},
  };
  for (char l = 'A'; l <= 'Z'; ++l) {
    cases.push_back({letter(l), kCtrl, chr(l - 'A' + 1)});
    cases.push_back({letter(l), KMOD_RCTRL | kShift | KMOD_CAPS, chr(l - 'A' + 1)});
  }
  expectKeys(cases);
}

TEST(SdlKeyMapTest, KeypadWithAndWithoutNumLock) {
  const SDL_Scancode pad[] = {SDL_SCANCODE_KP_0, SDL_SCANCODE_KP_1, SDL_SCANCODE_KP_2, SDL_SCANCODE_KP_3,
                              SDL_SCANCODE_KP_4, SDL_SCANCODE_KP_5, SDL_SCANCODE_KP_6, SDL_SCANCODE_KP_7,
                              SDL_SCANCODE_KP_8, SDL_SCANCODE_KP_9, SDL_SCANCODE_KP_PERIOD};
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
    cases.push_back({pad[i], kNum | KMOD_RSHIFT, cursor[i]});  // Shift turns Num Lock round
    cases.push_back({pad[i], kNone, cursor[i]});
    cases.push_back({pad[i], kShift, chr(typed[i])});
    cases.push_back({pad[i], kCtrl | kNum, ctrl[i]});
    cases.push_back({pad[i], kCtrl, ctrl[i]});
    cases.push_back({pad[i], kAlt | kNum, kNothing});
  }
  cases.insert(cases.end(), {
                                {SDL_SCANCODE_KP_ENTER, kNone, chr(13)},    {SDL_SCANCODE_KP_ENTER, kNum, chr(13)},
                                {SDL_SCANCODE_KP_ENTER, kCtrl, chr(10)},    {SDL_SCANCODE_KP_ENTER, kAlt, kNothing},
                                {SDL_SCANCODE_KP_PLUS, kNone, chr('+')},    {SDL_SCANCODE_KP_PLUS, kNum | kShift, chr('+')},
                                {SDL_SCANCODE_KP_MINUS, kNum, chr('-')},    {SDL_SCANCODE_KP_MINUS, kShift, chr('-')},
                                {SDL_SCANCODE_KP_MULTIPLY, kNone, chr('*')}, {SDL_SCANCODE_KP_DIVIDE, kNum, chr('/')},
                                {SDL_SCANCODE_KP_PLUS, kCtrl, kNothing},    {SDL_SCANCODE_KP_MULTIPLY, kCtrl, kNothing},
                                {SDL_SCANCODE_KP_DIVIDE, kAlt, kNothing},
                            });
  expectKeys(cases);
}

TEST(SdlKeyMapTest, ModifiersBreakAndKeysOfNoPress) {
  expectKeys({
      // Shift, Ctrl and Alt alone: only the key-down notice; SDL counts the
      // key itself among the modifiers already.
      {SDL_SCANCODE_LSHIFT, kShift, kModifier},   {SDL_SCANCODE_RSHIFT, KMOD_RSHIFT, kModifier},
      {SDL_SCANCODE_LCTRL, kCtrl, kModifier},     {SDL_SCANCODE_RCTRL, KMOD_RCTRL | kShift, kModifier},
      {SDL_SCANCODE_LALT, kAlt, kModifier},       {SDL_SCANCODE_RALT, kNone, kModifier},
      {SDL_SCANCODE_MODE, KMOD_MODE, kModifier},
      // Ctrl+Break: Ctrl with Pause, or with Scroll Lock.
      {SDL_SCANCODE_PAUSE, kCtrl, kBreak},        {SDL_SCANCODE_PAUSE, KMOD_RCTRL, kBreak},
      {SDL_SCANCODE_PAUSE, kCtrl | kAlt, kBreak}, {SDL_SCANCODE_SCROLLLOCK, kCtrl, kBreak},
      {SDL_SCANCODE_SCROLLLOCK, KMOD_RCTRL | kShift, kBreak},
      {SDL_SCANCODE_PAUSE, kNone, kNothing},      {SDL_SCANCODE_PAUSE, kAlt, kNothing},
      {SDL_SCANCODE_SCROLLLOCK, kNone, kNothing},
      // Lock keys and the keys the PC had not.
      {SDL_SCANCODE_CAPSLOCK, kNone, kNothing},   {SDL_SCANCODE_NUMLOCKCLEAR, kNum, kNothing},
      {SDL_SCANCODE_LGUI, KMOD_LGUI, kNothing},   {SDL_SCANCODE_APPLICATION, kNone, kNothing},
  });
}

TEST(SdlKeyMapTest, CharacterKeysLeaveTheirCharacterToTextInput) {
  std::vector<KeyCase> cases = {
      {SDL_SCANCODE_SPACE, kNone, kText},       {SDL_SCANCODE_SPACE, kShift, kText},
      {SDL_SCANCODE_1, kNone, kText},           {SDL_SCANCODE_0, kShift, kText},
      {SDL_SCANCODE_MINUS, kNone, kText},       {SDL_SCANCODE_EQUALS, kShift, kText},
      {SDL_SCANCODE_LEFTBRACKET, kNone, kText}, {SDL_SCANCODE_BACKSLASH, kShift, kText},
      {SDL_SCANCODE_SEMICOLON, kNone, kText},   {SDL_SCANCODE_APOSTROPHE, kShift, kText},
      {SDL_SCANCODE_GRAVE, kNone, kText},       {SDL_SCANCODE_COMMA, kNone, kText},
      {SDL_SCANCODE_PERIOD, kShift, kText},     {SDL_SCANCODE_SLASH, kNone, kText},
      {SDL_SCANCODE_NONUSBACKSLASH, kNone, kText},
      // The layout's own level (AltGr) types what the layout says, also
      // with Ctrl or Alt held.
      {letter('Q'), KMOD_MODE, kText},          {letter('E'), KMOD_MODE | kCtrl | kAlt, kText},
      {SDL_SCANCODE_2, KMOD_MODE | kCtrl, kText}, {SDL_SCANCODE_SPACE, KMOD_MODE | kAlt, kText},
      // Keys beyond the PC's: their layout's text, if any.
      {SDL_SCANCODE_INTERNATIONAL1, kNone, kText}, {SDL_SCANCODE_UNKNOWN, kNone, kText},
  };
  for (char l = 'A'; l <= 'Z'; ++l) {
    cases.push_back({letter(l), kNone, kText});
    cases.push_back({letter(l), kShift | KMOD_CAPS | kNum, kText});
    cases.push_back({letter(l), KMOD_LGUI, kText});
  }
  expectKeys(cases);
}

TEST(SdlKeyMapTest, TextTypesItsCodePage437Codes) {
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

// One event after another as SDL delivers them: a key-down or a text input.
struct Event {
  SDL_Scancode scancode = SDL_SCANCODE_UNKNOWN;
  int modifiers = 0;
  const char* text = nullptr;  // a text-input event when set
  bool up = false;             // a key-up
};

// What the events type: key presses from key-downs, codes from text.
std::vector<KeyPress> typed(const std::vector<Event>& events) {
  SdlTyping typing;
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

TEST(SdlTypingTest, EveryKeyTypesOnce) {
  const auto c = [](int code) { return KeyPress::character(static_cast<std::uint8_t>(code)); };
  const auto x = [](int scan) { return KeyPress::extended(static_cast<std::uint8_t>(scan)); };
  const struct {
    const char* name;
    std::vector<Event> events;
    std::vector<KeyPress> typed;
  } cases[] = {
      {"a letter", {{letter('A')}, {.text = "a"}}, {c('a')}},
      {"a shifted letter", {{SDL_SCANCODE_LSHIFT, kShift}, {letter('A'), kShift}, {.text = "A"}}, {c('A')}},
      {"Alt+letter with SDL's text of it", {{letter('X'), kAlt}, {.text = "x"}}, {x(45)}},
      {"a keypad digit with SDL's text of it", {{SDL_SCANCODE_KP_7, kNum}, {.text = "7"}}, {c('7')}},
      {"Ctrl+space with a blank as text", {{SDL_SCANCODE_SPACE, kCtrl}, {.text = " "}}, {c(32)}},
      {"Ctrl+1, nothing for the PC", {{SDL_SCANCODE_1, kCtrl}, {.text = "1"}}, {}},
      {"a dead key, then the letter", {{SDL_SCANCODE_APOSTROPHE}, {letter('E')}, {.text = "\xC3\xA9"}}, {c(130)}},
      {"text from an input method, no key-down", {{.text = "\xC3\xB1"}}, {c(164)}},
      {"a key the PC had not, typing a character", {{SDL_SCANCODE_UNKNOWN}, {.text = "\xC3\xA0"}}, {c(133)}},
      {"a modifier between the key and its text", {{letter('B')}, {SDL_SCANCODE_RSHIFT, KMOD_RSHIFT}, {.text = "b"}}, {c('b')}},
      {"Alt+letter, then a letter",
       {{letter('F'), kAlt}, {.text = "f"}, {letter('G')}, {.text = "g"}},
       {x(33), c('g')}},
      {"a letter held down", {{letter('K')}, {.text = "k"}, {letter('K')}, {.text = "k"}}, {c('k'), c('k')}},
      {"Enter between two digits", {{SDL_SCANCODE_4}, {.text = "4"}, {SDL_SCANCODE_RETURN}, {SDL_SCANCODE_2}, {.text = "2"}},
       {c('4'), c(13), c('2')}},
      {"a character not in the set", {{letter('E'), KMOD_MODE}, {.text = "\xE2\x82\xAC"}}, {}},
      // SDL's text for a key follows its key-down at once: what comes later
      // is an input method's.
      {"Alt+letter, then text from an input method",
       {{letter('X'), kAlt}, {.text = "x"}, {.text = "\xC3\xB1"}},
       {x(45), c(164)}},
      {"a function key released, then text from an input method",
       {{SDL_SCANCODE_F1}, {.up = true}, {.text = "\xC3\xB1"}},
       {x(59), c(164)}},
      {"a function key's own text", {{SDL_SCANCODE_F1}, {.text = "1"}}, {x(59)}},
  };
  for (const auto& tc : cases) EXPECT_EQ(typed(tc.events), tc.typed) << tc.name;
}

TEST(SdlTypingTest, TextOutsideTheSetIsRefusedNotDropped) {
  // The window rings the bell for a character the PC set lacks: the code is
  // missing but the character is there.
  SdlTyping typing;
  typing.keyDown(letter('E'), mods(KMOD_MODE));
  EXPECT_EQ(typing.textInput("\xE2\x82\xAC"), (std::vector<std::optional<std::uint8_t>>{std::nullopt}));
  typing.keyDown(letter('E'), mods(kAlt));
  EXPECT_TRUE(typing.textInput("e").empty());
}

}  // namespace
}  // namespace torva

// The window's keyboard as a device, fed SDL's key events and text input
// together as SDL sends them: each key types once, the Alt and cursor keys
// from their key-downs, characters from their text; a character outside the
// PC set rings the bell; every key-down counts, modifiers and repeats
// included; Ctrl+Pause and Ctrl+Scroll Lock are the break and never typed;
// the buffer's limit; what a question about keys takes in first; and with
// standard input redirected, keys from it while the window only counts.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/window/WindowKeyboard.h"

namespace torva {
namespace {

// Only the scancode and the modifier bits are filled in; the keysym's own key code stays zero, so
// the results below can rest on nothing but the physical key and the modifiers. The modifiers
// belong to this one event: a caller that wants Shift held has to pass KMOD_LSHIFT on each event,
// as no state is carried over from an earlier one.
SDL_Event down(SDL_Scancode scancode, int modifiers = 0, bool repeat = false) {
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.state = SDL_PRESSED;
  e.key.repeat = repeat ? 1 : 0;
  e.key.keysym.scancode = scancode;
  e.key.keysym.mod = static_cast<Uint16>(modifiers);
  return e;
}

// Built from down, so that a press and its release agree in scancode and modifiers and differ only
// in type and state.
SDL_Event up(SDL_Scancode scancode, int modifiers = 0) {
  SDL_Event e = down(scancode, modifiers);
  e.type = SDL_KEYUP;
  e.key.state = SDL_RELEASED;
  return e;
}

SDL_Event text(const char* utf8) {
  SDL_Event e{};
  e.type = SDL_TEXTINPUT;
  // Copying one byte less than the array holds leaves its last byte at the zero set above, so the
  // text is terminated even if it is too long and gets cut.
  std::strncpy(e.text.text, utf8, sizeof e.text.text - 1);
  return e;
}

// Both helpers take an int so that the tables can mix character literals and plain numbers; values
// must lie in 0 to 255, as the cast drops higher bits.
constexpr KeyPress c(int code) { return KeyPress::character(static_cast<std::uint8_t>(code)); }
constexpr KeyPress x(int scan) { return KeyPress::extended(static_cast<std::uint8_t>(scan)); }

// An aggregate whose trailing members may be left out of a case: {{c('k')}, 1} expects one key and
// one key-down, and also no break and no bell.
struct Fed {
  std::vector<KeyPress> keys;
  std::uint64_t keyDowns = 0;
  bool breakKey = false;
  int bells = 0;
  friend bool operator==(const Fed&, const Fed&) = default;
};

// gtest prints a failed comparison through this. Extended keys carry an x, so {x(45), c(164)}
// reads as "x45 164"; the int cast keeps codes from being written as raw characters.
std::ostream& operator<<(std::ostream& out, const Fed& f) {
  out << "keys [";
  for (const KeyPress& k : f.keys) out << (k.kind == KeyPress::Kind::extended ? "x" : "") << int(k.code) << " ";
  return out << "] key-downs " << f.keyDowns << " break " << f.breakKey << " bells " << f.bells;
}

// All events go in before the first key is taken, so the keys also show the order in which they
// were queued. The keyboard is new for each case, and nothing leaks from one row into the next.
Fed feed(const std::vector<SDL_Event>& events) {
  Fed fed;
  WindowKeyboard keyboard([&fed] { ++fed.bells; });
  for (const SDL_Event& e : events) EXPECT_TRUE(keyboard.handle(e));
  while (auto key = keyboard.takeKey()) fed.keys.push_back(*key);
  fed.keyDowns = keyboard.keyDownCount();
  fed.breakKey = keyboard.takeBreak();
  return fed;
}

TEST(WindowKeyboardTest, KeyEventsAndTextTogether) {
  const SDL_Scancode A = SDL_SCANCODE_A, E = SDL_SCANCODE_E, K = SDL_SCANCODE_K, X = SDL_SCANCODE_X;
  const struct {
    const char* name;
    // The Ctrl+Scroll Lock row sends no key-down for Ctrl itself, so the break there depends on
    // the modifiers of the event alone.
    std::vector<SDL_Event> events;
    // Character codes here are code page 437's, not Unicode's: the two bytes C3 A9 are one é,
    // expected as 130, and C3 B1 is ñ, expected as 164.
    Fed fed;
  } cases[] = {
      {"a letter typed once", {down(A), text("a"), up(A)}, {{c('a')}, 1}},
      {"a capital, Shift counted", {down(SDL_SCANCODE_LSHIFT, KMOD_LSHIFT), down(A, KMOD_LSHIFT), text("A")},
       {{c('A')}, 2}},
      {"Alt+letter from the key event", {down(SDL_SCANCODE_LALT, KMOD_LALT), down(X, KMOD_LALT), text("x")},
       {{x(45)}, 2}},
      {"a character outside code page 437 rings the bell", {down(E, KMOD_MODE), text("\xE2\x82\xAC")},
       {{}, 1, false, 1}},
      {"outside the set among others", {text("a\xE2\x82\xAC" "b")}, {{c('a'), c('b')}, 0, false, 1}},
      {"a modifier key-down alone is counted", {down(SDL_SCANCODE_RSHIFT, KMOD_RSHIFT), up(SDL_SCANCODE_RSHIFT)},
       {{}, 1}},
      {"Ctrl alone, then Alt alone", {down(SDL_SCANCODE_LCTRL, KMOD_LCTRL), down(SDL_SCANCODE_RALT, KMOD_RALT)},
       {{}, 2}},
      {"Ctrl+Pause is the break", {down(SDL_SCANCODE_LCTRL, KMOD_LCTRL), down(SDL_SCANCODE_PAUSE, KMOD_LCTRL)},
       {{}, 2, true}},
      {"Ctrl+Scroll Lock is the break", {down(SDL_SCANCODE_SCROLLLOCK, KMOD_RCTRL)}, {{}, 1, true}},
      {"Pause alone gives nothing but its key-down", {down(SDL_SCANCODE_PAUSE)}, {{}, 1}},
      {"a held key repeats", {down(K), text("k"), down(K, 0, true), text("k"), down(K, 0, true), text("k")},
       {{c('k'), c('k'), c('k')}, 3}},
      {"editing keys from key events", {down(SDL_SCANCODE_RETURN), down(SDL_SCANCODE_LEFT), down(SDL_SCANCODE_KP_7)},
       {{c(13), x(75), x(71)}, 3}},
      {"Ctrl+C is the character 3", {down(SDL_SCANCODE_C, KMOD_LCTRL), text("c")}, {{c(3)}, 1}},
      {"a dead key, then the letter", {down(SDL_SCANCODE_APOSTROPHE), up(SDL_SCANCODE_APOSTROPHE), down(E), text("\xC3\xA9")},
       {{c(130)}, 2}},
      {"text from an input method after an Alt key", {down(X, KMOD_LALT), text("x"), text("\xC3\xB1")},
       {{x(45), c(164)}, 1}},
  };
  for (const auto& tc : cases) EXPECT_EQ(feed(tc.events), tc.fed) << tc.name;
}

TEST(WindowKeyboardTest, OtherEventsAreNotTheKeyboards) {
  WindowKeyboard keyboard({});
  SDL_Event motion{};
  motion.type = SDL_MOUSEMOTION;
  EXPECT_FALSE(keyboard.handle(motion));
  EXPECT_EQ(keyboard.keyDownCount(), 0u);
}

TEST(WindowKeyboardTest, AFullBufferDropsKeysButCountsTheirKeyDowns) {
  WindowKeyboard keyboard({});
  // The key-down and its text are sent in pairs, giving 260 characters for 256 places: the last 4
  // are dropped while all 260 key-downs still count.
  for (int i = 0; i < 260; ++i) {
    keyboard.handle(down(SDL_SCANCODE_1));
    keyboard.handle(text("1"));
  }
  EXPECT_EQ(keyboard.droppedKeys(), 4u);
  EXPECT_EQ(keyboard.keyDownCount(), 260u);
  int taken = 0;
  while (keyboard.takeKey()) ++taken;
  EXPECT_EQ(taken, 256);
  keyboard.handle(down(SDL_SCANCODE_2));
  keyboard.handle(text("2"));
  EXPECT_EQ(keyboard.takeKey(), c('2')) << "room again once keys are taken";
}

TEST(WindowKeyboardTest, QuestionsTakeInWhatHasArrivedFirst) {
  WindowKeyboard keyboard({});
  std::vector<SDL_Event> arriving = {down(SDL_SCANCODE_Y), text("y")};
  int takeIns = 0;
  keyboard.setTakeIn([&] {
    ++takeIns;
    // Calls back into the keyboard while it is still answering a question; the list is cleared
    // afterwards so that the next question does not deliver the same events twice.
    for (const SDL_Event& e : arriving) keyboard.handle(e);
    arriving.clear();
  });
  EXPECT_TRUE(keyboard.keyWaiting());
  EXPECT_EQ(keyboard.takeKey(), c('y'));
  EXPECT_EQ(keyboard.keyDownCount(), 1u);
  arriving = {down(SDL_SCANCODE_N), text("n")};
  keyboard.discardKeys();
  EXPECT_FALSE(keyboard.keyWaiting()) << "what arrived before the discard is discarded";
  // The discard removed the typed n but not its key-down: Y and N make 2.
  EXPECT_EQ(keyboard.keyDownCount(), 2u);
  // One take-in for each of the six calls so far: keyWaiting, takeKey, keyDownCount, discardKeys,
  // keyWaiting and keyDownCount.
  EXPECT_EQ(takeIns, 6);

  // The break and the end of input answer from what has been taken in.
  arriving = {down(SDL_SCANCODE_PAUSE, KMOD_LCTRL)};
  EXPECT_FALSE(keyboard.takeBreak());
  EXPECT_FALSE(keyboard.inputEnded());
  EXPECT_EQ(takeIns, 6);
  // This question fetches the waiting Ctrl+Pause, which types nothing, so the answer is false
  // although the break is now noted for the next line.
  EXPECT_FALSE(keyboard.keyWaiting());
  EXPECT_TRUE(keyboard.takeBreak());
  EXPECT_FALSE(keyboard.takeBreak()) << "taking the break clears it";
}

TEST(WindowKeyboardTest, TheBreakKeyAsASignal) {
  WindowKeyboard keyboard({});
  keyboard.noteBreakFromSignal();
  EXPECT_EQ(keyboard.keyDownCount(), 1u) << "it ends a pause as a key-down does";
  EXPECT_TRUE(keyboard.takeBreak());
  EXPECT_FALSE(keyboard.keyWaiting());
}

TEST(WindowKeyboardTest, KeysHeldDownAreTracked) {
  WindowKeyboard keyboard({});
  keyboard.handle(down(SDL_SCANCODE_LSHIFT, KMOD_LSHIFT));
  EXPECT_FALSE(keyboard.keyHeld()) << "a modifier";
  keyboard.handle(down(SDL_SCANCODE_A, KMOD_LSHIFT));
  keyboard.handle(down(SDL_SCANCODE_B, KMOD_LSHIFT));
  // A goes up while B is still down, so a single flag cleared by any key-up would give the wrong
  // answer here.
  keyboard.handle(up(SDL_SCANCODE_A, KMOD_LSHIFT));
  EXPECT_TRUE(keyboard.keyHeld());
  keyboard.handle(up(SDL_SCANCODE_B, KMOD_LSHIFT));
  // Shift has had no key-up yet and still does not count as held.
  EXPECT_FALSE(keyboard.keyHeld());
}

// While standard input is redirected its bytes are the key presses: the
// window types nothing then, and only counts its key-downs and takes the
// break.
TEST(WindowKeyboardTest, WatchingOnlyTheWindowTypesNothingAndCountsItsKeyDowns) {
  int bells = 0;
  WindowKeyboard keyboard([&] { ++bells; });
  keyboard.watchOnly();
  keyboard.handle(down(SDL_SCANCODE_A));
  keyboard.handle(text("a"));
  keyboard.handle(down(SDL_SCANCODE_LEFT));
  keyboard.handle(text("\xE2\x82\xAC"));
  EXPECT_EQ(keyboard.keyDownCount(), 2u);
  EXPECT_EQ(bells, 0) << "the window types nothing, so refuses nothing";
  EXPECT_FALSE(keyboard.keyWaiting());
  EXPECT_EQ(keyboard.takeKey(), std::nullopt);
  // Having no key to give is not the end of input.
  EXPECT_FALSE(keyboard.inputEnded());

  keyboard.handle(down(SDL_SCANCODE_PAUSE, KMOD_LCTRL));
  EXPECT_TRUE(keyboard.takeBreak()) << "the window's Ctrl+Break still breaks";
  // A, Left and Pause make 3; Ctrl was sent only as a modifier, and the two texts add nothing.
  EXPECT_EQ(keyboard.keyDownCount(), 3u);
}

}  // namespace
}  // namespace torva

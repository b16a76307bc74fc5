/*
 * Checks how a stream of terminal bytes becomes key presses, bare key-downs, Ctrl+Break and
 * replies from the terminal. Tables pair byte strings with expected events, and checkTable runs
 * each string through fresh decoders whole, byte by byte and cut in two at each position,
 * comparing the results as text made by show. Bytes that could still begin a longer sequence stay
 * inside the decoder until further bytes or a flush after kEscapeTimeout settle them, so the
 * decoding helpers finish with a flush at kLater. The later tests cover the exact time limits and
 * random streams.
 */
#include "platform/terminal/KeyDecoder.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace torva {
namespace {

using Events = std::vector<KeyEvent>;

// Takes an int so that the tables can mix letters, control codes and code page 437 bytes such as
// 0x82 without casts.
KeyEvent C(int c) { return KeyEvent::character(static_cast<std::uint8_t>(c)); }
// The number is the PC's extended key code, for example 72 for Up and 59 for F1.
KeyEvent X(int scan) { return KeyEvent::extended(static_cast<std::uint8_t>(scan)); }
// Expected where a key goes down but has no PC code to deliver, such as Ctrl+Up: the press is
// still reported, without a character or extended code.
const KeyEvent D = KeyEvent::bareKeyDown();
const KeyEvent B = KeyEvent::breakKey();
// Bytes are fed at time 0, so a flush at ten timeouts is certain to find anything pending expired.
constexpr PitTime kLater = KeyDecoder::kEscapeTimeout * 10;

// Comparing text instead of structs makes a failure readable: Up followed by A shows as "X72 C65
// ". Only what is printed gets compared, so a new event kind needs its own case here, or it would
// leave just a blank.
std::string show(const Events& events) {
  std::string s;
  for (const KeyEvent& e : events) {
    switch (e.kind) {
      case KeyEvent::Kind::key:
        s += (e.key.kind == KeyPress::Kind::character ? "C" : "X") + std::to_string(e.key.code);
        break;
      case KeyEvent::Kind::keyDown: s += "down"; break;
      case KeyEvent::Kind::ctrlBreak: s += "break"; break;
      case KeyEvent::Kind::kittyFlags: s += "kitty" + std::to_string(e.first); break;
      case KeyEvent::Kind::deviceAttributes: s += "DA" + std::to_string(e.first); break;
      case KeyEvent::Kind::cursorStyle:
        // For a style reply, second tells whether the terminal answered at all. Without this a
        // refusal with first 0 would look the same as a valid style 0.
        s += e.second ? "style" + std::to_string(e.first) : "style?";
        break;
      case KeyEvent::Kind::cursorColour: s += "colour" + std::to_string(e.first); break;
    }
    s += ' ';
  }
  return s;
}

// All bytes at once, then the timeout.
Events decodeWhole(const std::string& bytes, const KeyDecoder::Config& config = {}) {
  KeyDecoder decoder(config);
  Events out;
  decoder.feed(bytes, 0, out);
  decoder.flush(kLater, out);
  return out;
}

// One byte a read, all at the same moment, then the timeout.
Events decodeBytewise(const std::string& bytes, const KeyDecoder::Config& config = {}) {
  KeyDecoder decoder(config);
  Events out;
  for (char c : bytes) {
    // The string is built with a length because the byte may be NUL, as in the Ctrl+Space case; a
    // C string would end before it.
    decoder.feed(std::string(1, c), 0, out);
    decoder.flush(0, out);  // not timed out yet: must change nothing
  }
  decoder.flush(kLater, out);
  return out;
}

// bytes is a std::string and not a char pointer so that it can hold a NUL byte and strings put
// together at run time.
struct Case {
  const char* what;
  std::string bytes;
  Events expected;
};

// An empty expected list demands that the bytes give no event at all, which is how dropped input
// is written in the tables.
void checkTable(const std::vector<Case>& table, const KeyDecoder::Config& config = {}) {
  for (const Case& c : table) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(show(decodeWhole(c.bytes, config)), show(c.expected));
    EXPECT_EQ(show(decodeBytewise(c.bytes, config)), show(c.expected));
    // Both pieces arrive at time 0, so a cut must make no difference. The cuts run from 1 to size
    // - 1, leaving neither piece empty; a one-byte case has none.
    for (std::size_t cut = 1; cut < c.bytes.size(); ++cut) {
      KeyDecoder decoder(config);
      Events out;
      decoder.feed(c.bytes.substr(0, cut), 0, out);
      decoder.feed(c.bytes.substr(cut), 0, out);
      decoder.flush(kLater, out);
      EXPECT_EQ(show(out), show(c.expected)) << "split at " << cut;
    }
  }
}

// Characters arrive as UTF-8 and leave as code page 437 bytes: C3 A9 becomes 0x82. Malformed or
// unmappable input yields nothing, but an ASCII byte after it must survive. Several literals are
// split in two because a hex escape swallows following hex digits: an unsplit \xacb would be a
// single escape.
TEST(KeyDecoder, TextAndControlBytes) {
  checkTable({
      {"letters", "aZ9 ~", {C('a'), C('Z'), C('9'), C(' '), C('~')}},
      {"Enter", "\r", {C(13)}},
      {"Ctrl+J", "\n", {C(10)}},
      {"Tab", "\t", {C(9)}},
      {"Backspace as DEL", "\x7f", {C(8)}},
      {"Backspace as BS", "\b", {C(8)}},
      {"Ctrl+C, S, Q, V, Z", "\x03\x13\x11\x16\x1a", {C(3), C(19), C(17), C(22), C(26)}},
      {"Ctrl+\\ ] ^ _", "\x1c\x1d\x1e\x1f", {C(28), C(29), C(30), C(31)}},
      {"Ctrl+Space is the NUL key", std::string(1, '\0'), {X(3)}},
      {"UTF-8 to code page 437", "\xc3\xa9\xc3\xb1\xe2\x96\x91", {C(0x82), C(0xa4), C(0xb0)}},
      {"smiley is code 1", "\xe2\x98\xba", {C(1)}},
      {"no CP437 form: dropped", "a\xe2\x82\xac" "b", {C('a'), C('b')}},
      {"emoji dropped", "\xf0\x9f\x98\x80", {}},
      {"stray continuation byte", "\x80" "a", {C('a')}},
      {"invalid lead byte", "\xff\xc0\xc1" "a", {C('a')}},
      {"truncated character then ASCII", "\xc3" "a", {C('a')}},
      {"overlong form", "\xe0\x80\xaf", {}},
      {"surrogate", "\xed\xa0\x80", {}},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", {}},
      {"truncated at the end", "a\xe2\x96", {C('a')}},
  });
}

// With the default configuration both 7F and 08 give 8. Once the setting is false, only 7F
// changes, to extended code 83.
TEST(KeyDecoder, EraseCharacterDecidesWhatDelIs) {
  KeyDecoder::Config config;
  config.delIsBackspace = false;
  checkTable({{"DEL is Del when BS erases", "\x7f\b", {X(83), C(8)}}}, config);
}

// The modifier parameter is 1 plus a bit sum with Shift 1, Alt 2, Ctrl 4 and Super 8. So 5 is Ctrl
// and 6 is Ctrl+Shift, which falls back to the Ctrl code, while 3 and 9 leave the arrows only a
// key-down.
TEST(KeyDecoder, CursorAndEditingKeys) {
  checkTable({
      {"CSI arrows", "\x1b[A\x1b[B\x1b[C\x1b[D", {X(72), X(80), X(77), X(75)}},
      {"CSI Home End", "\x1b[H\x1b[F", {X(71), X(79)}},
      {"SS3 arrows, Home, End", "\x1bOA\x1bOB\x1bOC\x1bOD\x1bOH\x1bOF",
       {X(72), X(80), X(77), X(75), X(71), X(79)}},
      {"VT220 editing keys", "\x1b[1~\x1b[2~\x1b[3~\x1b[4~\x1b[5~\x1b[6~\x1b[7~\x1b[8~",
       {X(71), X(82), X(83), X(79), X(73), X(81), X(71), X(79)}},
      {"Shift+Tab", "\x1b[Z", {X(15)}},
      {"Ctrl+Left Right End Home", "\x1b[1;5D\x1b[1;5C\x1b[1;5F\x1b[1;5H",
       {X(115), X(116), X(117), X(119)}},
      {"Ctrl+PgDn PgUp", "\x1b[6;5~\x1b[5;5~", {X(118), X(132)}},
      {"Ctrl+Shift+Left is Ctrl+Left", "\x1b[1;6D", {X(115)}},
      {"Shift+arrow is the arrow", "\x1b[1;2D\x1b[1;2A", {X(75), X(72)}},
      {"Ctrl+Up, Ctrl+Del: key-down only", "\x1b[1;5A\x1b[3;5~", {D, D}},
      {"Alt+Left: key-down only", "\x1b[1;3D", {D}},
      {"Super+Left: key-down only", "\x1b[1;9D", {D}},
      {"SS3 with modifier", "\x1bO5D", {X(115)}},
      {"rxvt Shift+Home, Ctrl+Home", "\x1b[7$\x1b[7^", {X(71), X(119)}},
      {"rxvt Ctrl+arrows", "\x1bOd\x1bOc", {X(115), X(116)}},
      {"rxvt Shift+arrows", "\x1b[a\x1b[d", {X(72), X(75)}},
      {"keypad centre", "\x1b[E\x1b[G", {D, D}},
  });
}

// The codes run in blocks: F1 to F10 start at 59 plain, 84 with Shift, 94 with Ctrl and 104 with
// Alt, so Ctrl+F3 is 94 + 2 = 96. F11 and F12 have pairs of their own: 133, 135, 137 and 139 for
// F11, each plus one for F12. With several modifiers Alt wins over Ctrl, and Ctrl over Shift.
TEST(KeyDecoder, FunctionKeysAndModifiers) {
  checkTable({
      {"F1-F4 SS3", "\x1bOP\x1bOQ\x1bOR\x1bOS", {X(59), X(60), X(61), X(62)}},
      {"F1-F4 VT220", "\x1b[11~\x1b[12~\x1b[13~\x1b[14~", {X(59), X(60), X(61), X(62)}},
      {"F5-F10", "\x1b[15~\x1b[17~\x1b[18~\x1b[19~\x1b[20~\x1b[21~",
       {X(63), X(64), X(65), X(66), X(67), X(68)}},
      {"F11 F12", "\x1b[23~\x1b[24~", {X(133), X(134)}},
      {"Linux console F1-F5", "\x1b[[A\x1b[[B\x1b[[C\x1b[[D\x1b[[E",
       {X(59), X(60), X(61), X(62), X(63)}},
      {"Shift/Ctrl/Alt+F1", "\x1b[1;2P\x1b[1;5P\x1b[1;3P", {X(84), X(94), X(104)}},
      {"Ctrl+Alt+F1: Alt wins", "\x1b[1;7P", {X(104)}},
      {"Ctrl+F3 in the CSI R form", "\x1b[1;5R", {X(96)}},
      {"F3 in the CSI R form, no modifier", "\x1b[1;1R\x1b[1;1:1R", {X(61), X(61)}},
      {"Shift+F5, Ctrl+F10, Alt+F10", "\x1b[15;2~\x1b[21;5~\x1b[21;3~", {X(88), X(103), X(113)}},
      {"Shift/Ctrl/Alt+F11", "\x1b[23;2~\x1b[23;5~\x1b[23;3~", {X(135), X(137), X(139)}},
      {"Shift/Ctrl/Alt+F12", "\x1b[24;2~\x1b[24;5~\x1b[24;3~", {X(136), X(138), X(140)}},
      {"SS3 modifier digit", "\x1bO5R\x1bO2P", {X(96), X(84)}},
      {"rxvt F13-F20 are Shift+F3-F10", "\x1b[25~\x1b[26~\x1b[28~\x1b[29~\x1b[31~\x1b[34~",
       {X(86), X(87), X(88), X(89), X(90), X(93)}},
      {"rxvt Ctrl+F1, Shift+F11", "\x1b[11^\x1b[23$", {X(94), X(135)}},
      {"rxvt Ctrl+Shift+F3: Ctrl wins", "\x1b[25^", {X(96)}},
      {"application keypad", "\x1bOM\x1bOp\x1bOy\x1bOk\x1bOX", {C(13), C('0'), C('9'), C('+'), C('=')}},
  });
}

// Esc is both a key and the start of sequences. Esc [ or Esc O with nothing after it turns into
// Alt with that character at the timeout, and of two Escs before a letter only the second acts as
// Alt. Alt+letter gives the same code for either case, for example 30 for A.
TEST(KeyDecoder, AltKeysAndLoneEsc) {
  checkTable({
      {"Alt+letters, either case", "\x1b" "a\x1bQ\x1bm\x1bz", {X(30), X(16), X(50), X(44)}},
      {"Alt+digits", "\x1b" "1\x1b" "9\x1b" "0", {X(120), X(128), X(129)}},
      {"Alt+minus, Alt+equals", "\x1b-\x1b=", {X(130), X(131)}},
      {"Alt+comma has no PC code", "\x1b,", {D}},
      {"Alt+Enter", "\x1b\r", {D}},
      {"Alt with a non-ASCII key", "\x1b\xc3\xa9" "a", {D, C('a')}},
      {"lone Esc after the timeout", "\x1b", {C(27)}},
      {"Esc Esc", "\x1b\x1b", {C(27), C(27)}},
      {"Esc O alone is Alt+Shift+O", "\x1bO", {X(24)}},
      {"Esc [ alone is Alt+[", "\x1b[", {D}},
      {"Esc Esc then a letter: the Esc key, then Alt+letter", "\x1b\x1b" "a", {C(27), X(30)}},
      {"three Escs and a sequence: Esc, then Alt with the key", "\x1b\x1b\x1b[D", {C(27), D}},
      {"Esc P alone is Alt+Shift+P", "\x1bP", {X(25)}},
      {"Esc P and a letter", "\x1bPx", {X(25), C('x')}},
      {"Esc ] alone: no PC code", "\x1b]", {D}},
  });
}

// rxvt sends Alt with a key that has a sequence as an Esc before that
// sequence. None of them is the Esc key: the line editor must not see one.
TEST(KeyDecoder, RxvtAltBeforeASequence) {
  // The leading Esc adds Alt to the modifiers of the key after it, so Esc before F1's sequence
  // gives 104 instead of 59, and arrows give a key-down. It covers one sequence only. Before a
  // terminal reply, which is no key, the Esc remains a key press of its own.
  checkTable({
      {"Alt+Left, Alt+Right, Alt+Up, Alt+Down", "\x1b\x1b[D\x1b\x1b[C\x1b\x1b[A\x1b\x1b[B", {D, D, D, D}},
      {"Alt+Home, Alt+End, Alt+Ins, Alt+Del", "\x1b\x1b[7~\x1b\x1b[8~\x1b\x1b[2~\x1b\x1b[3~", {D, D, D, D}},
      {"Alt+F1 to Alt+F4 (VT220 forms)", "\x1b\x1b[11~\x1b\x1b[12~\x1b\x1b[13~\x1b\x1b[14~",
       {X(104), X(105), X(106), X(107)}},
      {"Alt+F5, Alt+F10, Alt+F11, Alt+F12", "\x1b\x1b[15~\x1b\x1b[21~\x1b\x1b[23~\x1b\x1b[24~",
       {X(108), X(113), X(139), X(140)}},
      {"Alt+Shift+F1 (rxvt's F11 form)", "\x1b\x1b[23$", {X(139)}},
      {"Alt+Shift+Home, Alt+Ctrl+Home", "\x1b\x1b[7$\x1b\x1b[7^", {D, D}},
      {"Alt+Ctrl+Left, Alt+Shift+Left", "\x1b\x1bOd\x1b\x1b[d", {D, D}},
      {"Alt+F1 in the SS3 form", "\x1b\x1bOP", {X(104)}},
      {"Alt+keypad Enter", "\x1b\x1bOM", {D}},
      {"Alt+Shift+Tab", "\x1b\x1b[Z", {D}},
      {"the key after it is itself", "\x1b\x1b[D" "a\x1b[D", {D, C('a'), X(75)}},
      {"an unknown sequence is dropped with its Esc", "\x1b\x1b[99~" "a", {C('a')}},
      {"Esc Esc [ alone: the Esc key, then Alt+[", "\x1b\x1b[", {C(27), D}},
      {"Esc Esc O alone: the Esc key, then Alt+Shift+O", "\x1b\x1bO", {C(27), X(24)}},
      {"an Esc before an answer is the key", "\x1b\x1b[?64;1c", {C(27), KeyEvent{KeyEvent::Kind::deviceAttributes, {}, 64, 0}}},
  });
  // The terminal's own strings carry no Alt: the tables read the prefixed form.
  KeyDecoder::Config config;
  // These strings map plain Left and F2. With an Esc in front they must not simply yield the
  // configured key: Left becomes a key-down and F2 becomes Alt+F2, 104 + 1 = 105, while the bare
  // Left at the end still gives 75.
  config.extraKeys = {{"\x1b[D", KeyPress::extended(75)}, {"\x1b[12~", KeyPress::extended(60)}};
  checkTable({{"with terminfo strings", "\x1b\x1b[D\x1b\x1b[12~\x1b[D", {D, X(105), X(75)}}}, config);
}

// The form is key:shifted key, modifiers:event type, text, then u. Text, when present, decides the
// character: 97;2;65 gives A. Otherwise the shifted key or the modifiers do. Event type 2 repeats
// the press and 3, a release, gives nothing. The lock bits, 64 for Caps Lock and 128 for Num Lock,
// are added to the modifiers too, so 65 is Caps Lock alone and 129 Num Lock alone.
TEST(KeyDecoder, KittyProtocol) {
  checkTable({
      {"plain letter", "\x1b[97u", {C('a')}},
      {"text field", "\x1b[97;;97u\x1b[97;2;65u", {C('a'), C('A')}},
      {"shifted key without text", "\x1b[49:33;2u", {C('!')}},
      {"Shift without text or shifted key", "\x1b[97;2u", {C('A')}},
      {"Caps Lock without text", "\x1b[97;65u", {C('A')}},
      {"text with two code points", "\x1b[97;;97:98u", {C('a'), C('b')}},
      {"non-ASCII text", "\x1b[233;;233u", {C(0x82)}},
      {"no CP437 form", "\x1b[8364;;8364u", {D}},
      {"repeat is a press, release is nothing", "\x1b[97;1:2u\x1b[97;1:3u", {C('a')}},
      {"Ctrl+C and Ctrl+Shift+A", "\x1b[99;5u\x1b[97;6u", {C(3), C(1)}},
      {"Ctrl+[ \\ ] 6 -", "\x1b[91;5u\x1b[92;5u\x1b[93;5u\x1b[54;5u\x1b[45;5u",
       {C(27), C(28), C(29), C(30), C(31)}},
      {"Ctrl+2, Ctrl+Space", "\x1b[50;5u\x1b[32;5u", {X(3), X(3)}},
      {"Ctrl+digit without a code", "\x1b[51;5u", {D}},
      {"Alt+a, Alt+Shift+A, Alt+5", "\x1b[97;3u\x1b[97;4u\x1b[53;3u", {X(30), X(30), X(124)}},
      {"Ctrl+Alt+a", "\x1b[97;7u", {D}},
      {"Super+a", "\x1b[97;9u", {D}},
      {"Enter, Ctrl+Enter, Alt+Enter", "\x1b[13u\x1b[13;5u\x1b[13;3u", {C(13), C(10), D}},
      {"Tab, Shift+Tab", "\x1b[9u\x1b[9;2u", {C(9), X(15)}},
      {"Backspace, Ctrl+Backspace", "\x1b[127u\x1b[127;5u", {C(8), C(127)}},
      {"Escape", "\x1b[27u", {C(27)}},
      {"modifier presses are key-downs, releases nothing", "\x1b[57441;2u\x1b[57442;5u\x1b[57441;1:3u",
       {D, D}},
      {"locks and menu", "\x1b[57358u\x1b[57360u\x1b[57363u", {D, D, D}},
      {"Ctrl+Pause is Ctrl+Break", "\x1b[57362;5u", {B}},
      {"Pause alone", "\x1b[57362u", {D}},
      // Where the PC's first keyboard had Break: foot sends no press for
      // Ctrl+Pause (its Break keysym), only Ctrl's and a lone release.
      {"Ctrl+Scroll Lock is Ctrl+Break, its release nothing", "\x1b[57359;5u\x1b[57359;5:3u", {B}},
      {"Scroll Lock alone, with Alt", "\x1b[57359u\x1b[57359;7u", {D, D}},
      {"foot's Ctrl+Pause", "\x1b[57442;1:1u\x1b[57442;5:3u\x1b[57362;1:3u", {D}},
      {"Ctrl+PrtSc", "\x1b[57361;5u\x1b[57361u", {X(114), D}},
      {"keypad digit with text", "\x1b[57400;129;49u", {C('1')}},
      {"keypad operators without text", "\x1b[57411u\x1b[57413u", {C('*'), C('+')}},
      {"keypad Enter", "\x1b[57414u", {C(13)}},
      {"keypad grey keys", "\x1b[57417u\x1b[57423u\x1b[57426u\x1b[57417;5u", {X(75), X(71), X(83), X(115)}},
      {"functional forms with event types", "\x1b[1;1:2A\x1b[1;1:3A\x1b[3;1:2~\x1b[3;1:3~\x1b[1;5:1D",
       {X(72), X(83), X(115)}},
      {"F13, F35", "\x1b[57376u\x1b[57398u", {D, D}},
      {"the private numbers of F1-F12, never sent: dropped", "\x1b[57364u\x1b[57375u", {}},
      {"unknown private code", "\x1b[57500u", {}},
      {"xterm modifyOtherKeys", "\x1b[27;5;99~\x1b[27;3;97~\x1b[27;5;13~", {C(3), X(30), C(10)}},
  });
}

// Only the first parameter of a device attributes reply is kept, and a missing one counts as 0.
// Replies may come between typed keys, so the events must keep the order of the bytes.
TEST(KeyDecoder, TerminalReplies) {
  auto reply = [](KeyEvent::Kind kind, int first) { return KeyEvent{kind, {}, first, 0}; };
  const auto DA = [&](int first) { return reply(KeyEvent::Kind::deviceAttributes, first); };
  // Builds a reply of 216 bytes with 71 parameters. Nine parameters are too many for a key
  // sequence, but a reply of this length must still be recognised.
  std::string longest = "\x1b[?62";
  for (int i = 0; i < 70; ++i) longest += ";22";
  longest += "c";
  checkTable({
      {"kitty flags", "\x1b[?31u", {reply(KeyEvent::Kind::kittyFlags, 31)}},
      {"kitty flags zero", "\x1b[?0u", {reply(KeyEvent::Kind::kittyFlags, 0)}},
      {"device attributes", "\x1b[?62;22c", {DA(62)}},
      {"xterm's device attributes", "\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c", {DA(64)}},
      {"device attributes longer than any key", longest, {DA(62)}},
      {"device attributes without parameters", "\x1b[?c", {DA(0)}},
      {"answers amid keys", "a\x1b[?1u\x1b[?64;1c" "b",
       {C('a'), reply(KeyEvent::Kind::kittyFlags, 1), DA(64), C('b')}},
  });
}

// The cursor's style (DECRQSS) and colour (OSC 12) as the terminal answers
// them at start, so that the end can put them back.
TEST(KeyDecoder, CursorReplies) {
  // The last field, 1, marks a style the terminal really reported; refused below has 0 there.
  const auto style = [](int n) { return KeyEvent{KeyEvent::Kind::cursorStyle, {}, n, 1}; };
  const KeyEvent refused{KeyEvent::Kind::cursorStyle, {}, 0, 0};
  const auto colour = [](int rgb) { return KeyEvent{KeyEvent::Kind::cursorColour, {}, rgb, 0}; };
  // Colour parts of one to four hex digits are brought to eight bits each: f becomes ff, 800
  // becomes 80 and 8080 becomes 80. A string counts as a reply only when it is complete. A new Esc
  // sequence or a control byte such as Enter drops what came so far and is then decoded itself,
  // whereas BEL is a proper end of a colour reply.
  checkTable({
      {"xterm's steady block", "\x1bP1$r2 q\x1b\\", {style(2)}},
      {"kitty's blinking block, VTE's default", "\x1bP1$r1 q\x1b\\\x1bP1$r0 q\x1b\\", {style(1), style(0)}},
      {"an old xterm's swapped validity", "\x1bP0$r4 q\x1b\\", {style(4)}},
      {"a refused request", "\x1bP0$r\x1b\\", {refused}},
      {"another setting's answer: dropped", "\x1bP1$r0m\x1b\\" "a", {C('a')}},
      {"a DCS that is no answer: dropped", "\x1bP1;2|xyz\x1b\\" "a", {C('a')}},
      {"colour with four digits", "\x1b]12;rgb:0000/8080/ffff\x1b\\", {colour(0x0080ff)}},
      {"colour with two digits, ended by BEL", "\x1b]12;rgb:cc/cc/cc\x07", {colour(0xcccccc)}},
      {"colour with one and three digits", "\x1b]12;rgb:f/800/0\x1b\\", {colour(0xff8000)}},
      {"another colour's answer: dropped", "\x1b]11;rgb:0/0/0\x1b\\" "b", {C('b')}},
      {"a colour that is no rgb: dropped", "\x1b]12;#ffffff\x1b\\\x1b]12;rgb:1/2\x07", {}},
      {"answers amid keys and the device attributes",
       "a\x1bP1$r2 q\x1b\\\x1b]12;rgb:0/0/0\x1b\\\x1b[?62;c" "b",
       {C('a'), style(2), colour(0), KeyEvent{KeyEvent::Kind::deviceAttributes, {}, 62, 0}, C('b')}},
      {"an answer cut off by a new sequence", "\x1bP1$r2 \x1b[A", {X(72)}},
      {"an answer cut off by a control byte", "\x1b]12;rgb:0/0\r", {C(13)}},
      {"an unfinished answer at the timeout", "\x1bP1$r2", {}},
      {"an answer too long to be one", "\x1b]12;rgb:" + std::string(300, '0') + "/0/0\x07" "c", {C('c')}},
  });
}

// The letters placed after many of the sequences show that decoding picks up again at the right
// byte: nothing of the sequence leaks out as text and nothing behind it is lost. A huge parameter
// must not wrap round to a number that means a key.
TEST(KeyDecoder, UnknownSequencesAreDroppedWhole) {
  // With 300 digits it must be dropped up to and including its final A, so that only the b after
  // it comes out.
  std::string longSequence = "\x1b[" + std::string(300, '1') + "A";
  checkTable({
      {"unknown VT number", "x\x1b[99~y", {C('x'), C('y')}},
      {"unknown final", "\x1b[1;5X\x1b[5n\x1b[?25h", {}},
      {"secondary DA reply", "\x1b[>1;4000;0c", {}},
      {"paste markers", "\x1b[200~", {}},
      {"unknown SS3", "\x1bOz" "a", {C('a')}},
      {"too many parameters", "\x1b[1;2;3;4;5;6;7;8;9A", {}},
      {"intermediate bytes", "\x1b[?1;2$y\x1b[1 q" "a", {C('a')}},
      {"F key number with a row", "\x1b[2;5P", {}},
      {"longer than the limit", longSequence + "b", {C('b')}},
      {"control byte cuts a sequence", "\x1b[1\r", {C(13)}},
      {"Esc restarts a sequence", "\x1b[12\x1b[A", {X(72)}},
      {"SS3 cut by a control byte", "\x1bO5\t", {C(9)}},
      {"unfinished at the timeout", "\x1b[1;5", {}},
      {"huge parameter", "\x1b[99999999999999999999u\x1b[999999999999~", {}},
      {"cursor position reports: nothing asks for them", "\x1b[12;40R\x1b[?1;5R", {}},
      {"a reply form with other bytes", "\x1b[?1;2$c\x1b[?6n" "a", {C('a')}},
  });
}

// Esc O w would be keypad 7 and Esc A would be Alt+A, but the configured strings win. Esc O x is
// not configured and still comes from the built-in tables as 8, so one override leaves its
// neighbours alone.
TEST(KeyDecoder, TerminfoStringsComeFirst) {
  KeyDecoder::Config config;
  config.extraKeys = {{"\x1bOw", KeyPress::extended(59)},      // overrides keypad 7
                      {"\x1b" "A", KeyPress::extended(72)},     // VT52 style Up over Alt+A
                      {"\x1b[[Z", KeyPress::extended(134)},    // a form the tables lack
                      {"x", KeyPress::extended(60)}};           // not an escape string: ignored
  checkTable({{"terminfo keys", "\x1bOw\x1b" "A\x1b[[Zx\x1bOx", {X(59), X(72), X(134), C('x'), C('8')}}},
             config);
}

// A byte arriving one tick before the limit still joins the sequence; one arriving exactly at the
// limit does not.
TEST(KeyDecoder, EscTimeoutIsMeasuredBetweenBytes) {
  constexpr PitTime t = KeyDecoder::kEscapeTimeout;
  {
    KeyDecoder decoder;
    Events out;
    decoder.feed("\x1b", 1000, out);
    EXPECT_TRUE(decoder.pending());
    EXPECT_EQ(decoder.flushDeadline(), 1000 + t);
    decoder.flush(1000 + t - 1, out);
    EXPECT_TRUE(out.empty());
    decoder.feed("a", 1000 + t - 1, out);  // in time: Alt+A
    EXPECT_EQ(show(out), show({X(30)}));
    // With nothing pending there is no moment to wake up for.
    EXPECT_EQ(decoder.flushDeadline(), kForever);
  }
  {
    KeyDecoder decoder;
    Events out;
    decoder.feed("\x1b", 1000, out);
    // No flush comes in between: feed itself must first settle what has expired, so the Esc comes
    // out ahead of the letter.
    decoder.feed("a", 1000 + t, out);  // too late: Esc, then a
    EXPECT_EQ(show(out), show({C(27), C('a')}));
  }
  {
    KeyDecoder decoder;
    Events out;
    decoder.feed("\x1b[1;", 0, out);
    decoder.feed("5D", t + 5, out);  // the unfinished sequence expired; its tail is text
    EXPECT_EQ(show(out), show({C('5'), C('D')}));
  }
}

// Random streams: the events never depend on how the bytes are cut into
// reads, and nothing an escape sequence holds ever becomes text.
TEST(KeyDecoder, RandomStreamsAndSplits) {
  // The fixed seed repeats the same streams on each run, so a round number in a failure message
  // can be reproduced.
  std::mt19937 random(12345);
  // Esc and [ appear several times to make sequences frequent; the rest are parameter bytes,
  // finals and pieces of UTF-8 characters, both whole and broken.
  const std::string alphabet = "\x1b\x1b\x1b[[O;;:0123456789~uABCDPRZ$^@?>\r\x7f\xc3\xa9\xe2\x96\x91\x80";
  for (int round = 0; round < 3000; ++round) {
    std::string bytes;
    const int length = static_cast<int>(random() % 80);
    for (int i = 0; i < length; ++i) {
      // One byte in four is arbitrary, so values outside the alphabet, NUL included, are mixed in
      // as well.
      bytes += random() % 4 == 0 ? static_cast<char>(random() % 256)
                                 : alphabet[random() % alphabet.size()];
    }
    const Events whole = decodeWhole(bytes);
    KeyDecoder decoder;
    Events pieces;
    for (std::size_t at = 0; at < bytes.size();) {
      // Pieces of 1 to 7 bytes, capped at what is left, so the last piece ends exactly at the end
      // of the stream.
      const std::size_t n = std::min<std::size_t>(1 + random() % 7, bytes.size() - at);
      decoder.feed(bytes.substr(at, n), 0, pieces);
      at += n;
    }
    decoder.flush(kLater, pieces);
    ASSERT_EQ(show(pieces), show(whole)) << "round " << round;
    // After a flush past the timeout nothing may be held back, however the stream broke off.
    EXPECT_FALSE(decoder.pending());
  }
}

TEST(KeyDecoder, RandomUnknownSequencesGiveNoKeys) {
  std::mt19937 random(777);
  // Finals that the tables above use for keys or replies, such as A, Z, u, c and ~, are left out.
  // Adding a key with a new final means removing that letter here.
  const std::string finals = "IJKLMNTVWXYgijklmnopqrstvwxyz`{|}";
  const std::string params = "0123456789;:";
  for (int round = 0; round < 2000; ++round) {
    std::string bytes = "\x1b[";
    const int length = static_cast<int>(random() % 20);
    for (int i = 0; i < length; ++i) bytes += params[random() % params.size()];
    bytes += finals[random() % finals.size()];
    const Events events = decodeWhole(bytes);
    // The message leaves out the leading Esc, so that printing it does not send a live sequence to
    // the terminal.
    EXPECT_TRUE(events.empty()) << show(events) << " from " << bytes.substr(1);
  }
}

}  // namespace
}  // namespace torva

#pragma once
// Turns the bytes a terminal sends for its keys into PC key presses.
//
// Pure: no I/O and no clock of its own. Bytes come in with the time they
// arrived; a lone Esc (or any sequence left unfinished) is settled once
// kEscapeTimeout has passed without another byte. Understands UTF-8 text,
// the legacy xterm / VT220 / rxvt / Linux console sequences with their
// modifier forms (rxvt's Alt as an Esc before the key's own sequence among
// them), the kitty keyboard protocol, xterm's modifyOtherKeys form and the
// replies of the queries the terminal layer sends. A sequence it does not
// know is dropped whole, so its bytes never turn into typed characters.
// Memory is bounded: a sequence longer than kMaxSequence is skipped to its
// final byte.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/interface/Cp437.h"
#include "platform/interface/KeyInput.h"
#include "platform/interface/Time.h"

namespace torva {

struct KeyEvent {
  enum class Kind : std::uint8_t {
    key,               // a key press for the keyboard buffer
    keyDown,           // a key went down that gives no key (Shift, Caps Lock, Ctrl+Up, ...)
    ctrlBreak,         // Ctrl+Break (kitty's Ctrl+Pause)
    kittyFlags,        // reply CSI ? flags u; `first` holds the flags
    deviceAttributes,  // reply CSI ? n ; ... c, any number of parameters; `first` holds n
    cursorStyle,       // reply DCS 1 $ r n SP q ST: `first` holds n, `second` 1; a refused request: both 0
    cursorColour,      // reply OSC 12 ; rgb:r/g/b ST (or BEL): `first` holds 0xRRGGBB
  };
  Kind kind = Kind::key;
  KeyPress key{};
  int first = 0;
  int second = 0;

  static constexpr KeyEvent press(KeyPress k) { return {Kind::key, k, 0, 0}; }
  static constexpr KeyEvent character(std::uint8_t c) { return press(KeyPress::character(c)); }
  static constexpr KeyEvent extended(std::uint8_t scan) { return press(KeyPress::extended(scan)); }
  static constexpr KeyEvent bareKeyDown() { return {Kind::keyDown, {}, 0, 0}; }
  static constexpr KeyEvent breakKey() { return {Kind::ctrlBreak, {}, 0, 0}; }
  friend bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

class KeyDecoder {
 public:
  // A lone Esc is taken as the Esc key after this long without a further
  // byte. Terminals write a whole sequence at once, so tens of milliseconds
  // separate a typed Esc from an Alt+key or a function key even over a
  // network; 40 ms is well below the gap between two typed keys.
  static constexpr PitTime kEscapeTimeout = pitFromMilliseconds(40);
  static constexpr std::size_t kMaxSequence = 128;

  struct Config {
    // Whether byte 0x7f is the Backspace key (the terminal's erase
    // character). When the terminal erases with 0x08 instead, 0x7f is Del.
    bool delIsBackspace = true;
    // Key strings the terminal's description names (terminfo), checked
    // before the built-in tables. Only strings that begin with Esc are used.
    std::vector<std::pair<std::string, KeyPress>> extraKeys;
    PitTime escapeTimeout = kEscapeTimeout;
  };

  KeyDecoder();
  explicit KeyDecoder(Config config);

  // Decodes bytes that arrived at `now`, appending the events to `out`. A
  // sequence left unfinished by an earlier call is settled first if it has
  // timed out by `now`.
  void feed(std::string_view bytes, PitTime now, std::vector<KeyEvent>& out);
  // Settles an unfinished sequence that has timed out by `now`: a lone Esc
  // becomes the Esc key, Esc O becomes Alt+O, anything else is dropped.
  void flush(PitTime now, std::vector<KeyEvent>& out);
  // When flush should next be called: kForever while nothing is pending.
  PitTime flushDeadline() const;
  bool pending() const { return state_ != State::ground; }
  // Forgets any unfinished sequence.
  void reset();

 private:
  // stringIntro: Esc P or Esc ] (Alt+P, Alt+] or the start of a reply);
  // dcs, osc: inside such a reply; stringEscape: an Esc inside one, which
  // ends it when a backslash follows.
  enum class State : std::uint8_t { ground, escape, csi, csiLinux, ss3, skip, utf8,
                                    stringIntro, dcs, osc, stringEscape };

  void step(std::uint8_t b, std::vector<KeyEvent>& out);
  void ground(std::uint8_t b, std::vector<KeyEvent>& out);
  void startUtf8(std::uint8_t b, bool dropChar);
  void continueUtf8(std::uint8_t b, std::vector<KeyEvent>& out);
  void finishCsi(std::vector<KeyEvent>& out);
  void finishSs3(std::vector<KeyEvent>& out);
  void finishLinux(std::uint8_t b, std::vector<KeyEvent>& out);
  void escapeThen(std::uint8_t b, std::vector<KeyEvent>& out);
  void stringByte(std::uint8_t b, std::vector<KeyEvent>& out);
  void finishString(std::vector<KeyEvent>& out);
  void altKeyFor(std::uint8_t b, std::vector<KeyEvent>& out);
  bool matchExtra(std::vector<KeyEvent>& out);
  void settle(std::vector<KeyEvent>& out);
  void toGround();

  Config config_;
  State state_ = State::ground;
  std::string seq_;  // the bytes of the sequence in progress, at most kMaxSequence
  PitTime last_ = 0;
  Utf8Decoder utf8_;
  bool dropChar_ = false;  // the character is Alt+ a non-ASCII key: no text
  // Modifier bits the sequence in progress carries besides its own: Alt,
  // when an Esc came before it (rxvt's Alt+Left is Esc Esc [ D).
  int extraBits_ = 0;
  bool stringOverflow_ = false;  // a reply longer than kMaxSequence: dropped at its end
};

}  // namespace torva

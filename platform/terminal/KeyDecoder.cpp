#include "platform/terminal/KeyDecoder.h"

#include <array>
#include <utility>

#include "platform/interface/Cp437.h"
#include "platform/interface/ScanCode.h"

namespace torva {
namespace {

constexpr std::uint8_t kEsc = 0x1b;

// Modifier bits as the xterm and kitty parameters carry them (value - 1).
constexpr int kShift = 1;
constexpr int kAlt = 2;
constexpr int kCtrl = 4;
constexpr int kOtherModifiers = 8 | 16 | 32;  // Super, Hyper, Meta: no PC counterpart
constexpr int kCapsLock = 64;

// The keys without a character, as the decoder names them before the
// modifiers pick the scan code.
enum Fn : int { kUp, kDown, kRight, kLeft, kHome, kEnd, kIns, kDel, kPgUp, kPgDn, kBegin, kF1 = 20 };
constexpr int fnKey(int n) { return kF1 + n - 1; }

// Kitty's code points for keys that have no character (private use area).
constexpr int kKittyCapsLock = 57358;
constexpr int kKittyScrollLock = 57359;
constexpr int kKittyNumLock = 57360;
constexpr int kKittyPrintScreen = 57361;
constexpr int kKittyPause = 57362;
constexpr int kKittyMenu = 57363;
constexpr int kKittyF13 = 57376;
constexpr int kKittyF35 = 57398;
constexpr int kKittyKp0 = 57399;
constexpr int kKittyKpSeparator = 57416;
constexpr int kKittyKpLeft = 57417;
constexpr int kKittyKpBegin = 57427;
constexpr int kKittyMediaFirst = 57428;
constexpr int kKittyModifierLast = 57454;
constexpr int kPrivateFirst = 57344;
constexpr int kPrivateLast = 63743;

// Parsed parameters of a CSI sequence: up to 8 parameters of up to 8
// colon-separated parts each; -1 where a part is empty.
struct Params {
  static constexpr int kMax = 8;
  int v[kMax][kMax] = {};
  int parts[kMax] = {};
  int count = 0;

  int get(int i, int j, int fallback) const {
    if (i < count && j < parts[i] && v[i][j] >= 0) return v[i][j];
    return fallback;
  }
};

// Parses "1;5:3;97" style parameters; false when the text holds anything else.
bool parseParams(std::string_view text, Params& p) {
  p = Params{};
  if (text.empty()) return true;
  p.count = 1;
  p.parts[0] = 1;
  p.v[0][0] = -1;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      int& value = p.v[p.count - 1][p.parts[p.count - 1] - 1];
      if (value < 0) value = 0;
      // Anything past eight digits is no key and no reply; keep it out of range.
      if (value < 100000000) value = value * 10 + (c - '0');
    } else if (c == ';') {
      if (p.count == Params::kMax) return false;
      ++p.count;
      p.parts[p.count - 1] = 1;
      p.v[p.count - 1][0] = -1;
    } else if (c == ':') {
      int& parts = p.parts[p.count - 1];
      if (parts == Params::kMax) return false;
      ++parts;
      p.v[p.count - 1][parts - 1] = -1;
    } else {
      return false;
    }
  }
  return true;
}

int modifierBits(int parameter) { return parameter >= 1 ? (parameter - 1) & 0xff : 0; }

void emitKeyDown(std::vector<KeyEvent>& out) { out.push_back(KeyEvent::bareKeyDown()); }

// A key without a character, with its modifiers, as the PC keyboard reports
// it: Alt before Ctrl before Shift, as the BIOS checks them.
void emitFunctional(int fn, int bits, std::vector<KeyEvent>& out) {
  if (bits & kOtherModifiers) return emitKeyDown(out);
  const bool alt = bits & kAlt, ctrl = bits & kCtrl, shift = bits & kShift;
  if (fn >= kF1) {
    const int i = fn - kF1;
    if (i < 10) {
      const int base = alt ? scan::altF1 : ctrl ? scan::ctrlF1 : shift ? scan::shiftF1 : scan::f1;
      out.push_back(KeyEvent::extended(static_cast<std::uint8_t>(base + i)));
    } else {
      const int base = alt ? scan::altF11 : ctrl ? scan::ctrlF11 : shift ? scan::shiftF11 : scan::f11;
      out.push_back(KeyEvent::extended(static_cast<std::uint8_t>(base + i - 10)));
    }
    return;
  }
  if (fn == kBegin || alt) return emitKeyDown(out);
  if (ctrl) {
    std::uint8_t code = 0;
    switch (fn) {
      case kLeft: code = scan::ctrlLeft; break;
      case kRight: code = scan::ctrlRight; break;
      case kEnd: code = scan::ctrlEnd; break;
      case kPgDn: code = scan::ctrlPageDown; break;
      case kHome: code = scan::ctrlHome; break;
      case kPgUp: code = scan::ctrlPageUp; break;
      default: break;  // Ctrl+Up, Ctrl+Down, Ctrl+Ins, Ctrl+Del: none here
    }
    if (code == 0) return emitKeyDown(out);
    out.push_back(KeyEvent::extended(code));
    return;
  }
  static constexpr std::array<std::uint8_t, 10> kPlain = {scan::up,   scan::down,   scan::right, scan::left,
                                                          scan::home, scan::end,    scan::insert, scan::del,
                                                          scan::pageUp, scan::pageDown};
  out.push_back(KeyEvent::extended(kPlain[static_cast<std::size_t>(fn)]));
}

// Appends the PC character for a code point, or nothing; true if appended.
bool emitText(char32_t cp, std::vector<KeyEvent>& out) {
  if (cp < 32 || cp == 127) return false;
  const auto code = unicodeToCp437(cp);
  if (!code) return false;
  out.push_back(KeyEvent::character(*code));
  return true;
}

// A key that has a code point (kitty's CSI u, xterm's modifyOtherKeys), with
// its modifiers, its shifted form (kitty flag 4, -1 if unknown) and the text
// it produces (kitty flag 16).
void emitCharacterKey(int code, int rawBits, int shifted, const std::vector<char32_t>& text,
                      std::vector<KeyEvent>& out) {
  const int bits = rawBits & 0x3f;
  if (bits & kOtherModifiers) return emitKeyDown(out);
  const bool alt = bits & kAlt, ctrl = bits & kCtrl, shift = bits & kShift;
  switch (code) {
    case 13:
      if (alt) return emitKeyDown(out);
      out.push_back(KeyEvent::character(ctrl ? 10 : 13));
      return;
    case 9:
      if (alt || ctrl) return emitKeyDown(out);
      out.push_back(shift ? KeyEvent::extended(scan::shiftTab) : KeyEvent::character(9));
      return;
    case 8:
    case 127:
      if (alt) return emitKeyDown(out);
      out.push_back(KeyEvent::character(ctrl ? 127 : 8));
      return;
    case 27:
      if (alt || ctrl) return emitKeyDown(out);
      out.push_back(KeyEvent::character(27));
      return;
    case 32:
      out.push_back(ctrl ? KeyEvent::extended(scan::ctrl2) : KeyEvent::character(32));
      return;
    default: break;
  }
  if (ctrl && alt) return emitKeyDown(out);
  if (ctrl) {
    int c = code;
    if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
    if (c >= 'a' && c <= 'z') {
      out.push_back(KeyEvent::character(static_cast<std::uint8_t>(c - 'a' + 1)));
    } else if (c == '[') {
      out.push_back(KeyEvent::character(27));
    } else if (c == '\\') {
      out.push_back(KeyEvent::character(28));
    } else if (c == ']') {
      out.push_back(KeyEvent::character(29));
    } else if (c == '6' || c == '^') {
      out.push_back(KeyEvent::character(30));
    } else if (c == '-' || c == '_') {
      out.push_back(KeyEvent::character(31));
    } else if (c == '2' || c == '@') {
      out.push_back(KeyEvent::extended(scan::ctrl2));
    } else {
      emitKeyDown(out);
    }
    return;
  }
  if (alt) {
    const std::uint8_t alted = code >= 0 && code < 128 ? scan::altWith(static_cast<char32_t>(code)) : 0;
    if (alted == 0) return emitKeyDown(out);
    out.push_back(KeyEvent::extended(alted));
    return;
  }
  bool any = false;
  if (!text.empty()) {
    for (char32_t cp : text) any = emitText(cp, out) || any;
  } else {
    int cp = code;
    if (shift && shifted > 0) {
      cp = shifted;
    } else if ((shift != ((rawBits & kCapsLock) != 0)) && cp >= 'a' && cp <= 'z') {
      cp -= 'a' - 'A';
    }
    if (cp > 0 && cp <= 0x10FFFF && !(cp >= kPrivateFirst && cp <= kPrivateLast)) {
      any = emitText(static_cast<char32_t>(cp), out);
    }
  }
  if (!any) emitKeyDown(out);
}

// Kitty's keys in the private use area: locks, modifiers, keypad, media.
void emitKittyFunctional(int code, int rawBits, const std::vector<char32_t>& text,
                         std::vector<KeyEvent>& out) {
  const int bits = rawBits & 0x3f;
  if (code == kKittyPrintScreen) {
    if ((bits & (kCtrl | kAlt | kOtherModifiers)) == kCtrl) {
      out.push_back(KeyEvent::extended(scan::ctrlPrintScreen));
    } else {
      emitKeyDown(out);
    }
  } else if (code == kKittyPause || code == kKittyScrollLock) {
    // Ctrl with Pause, or with Scroll Lock, where the PC's first keyboards
    // had Break (and where foot, whose Ctrl+Pause gives no press, has it).
    if ((bits & (kCtrl | kAlt | kOtherModifiers)) == kCtrl) {
      out.push_back(KeyEvent::breakKey());
    } else {
      emitKeyDown(out);
    }
  } else if (code >= kKittyKp0 && code <= kKittyKpSeparator) {
    static constexpr char kKeypad[] = "0123456789./*-+\r=,";
    const char c = kKeypad[code - kKittyKp0];
    if (c == '\r') return emitCharacterKey(13, rawBits, -1, {}, out);
    if (bits & (kCtrl | kAlt | kOtherModifiers)) return emitKeyDown(out);
    emitCharacterKey(c, rawBits & ~kShift, -1, text, out);
  } else if (code >= kKittyKpLeft && code <= kKittyKpBegin) {
    static constexpr std::array<int, 11> kKeypadFn = {kLeft, kRight, kUp,  kDown,  kPgUp, kPgDn,
                                                      kHome, kEnd,   kIns, kDel,   kBegin};
    emitFunctional(kKeypadFn[static_cast<std::size_t>(code - kKittyKpLeft)], bits, out);
  } else if ((code >= kKittyCapsLock && code <= kKittyNumLock) || code == kKittyMenu ||
             (code >= kKittyF13 && code <= kKittyF35) ||
             (code >= kKittyMediaFirst && code <= kKittyModifierLast)) {
    emitKeyDown(out);
  }
  // Any other code of the private area is no key the decoder knows: dropped.
}

// The VT220 / xterm / rxvt numbers of CSI n ~, with the Shift that rxvt's
// F13 to F20 stand for.
void emitVtKey(int n, int bits, std::vector<KeyEvent>& out) {
  int fn = -1;
  switch (n) {
    case 1: case 7: fn = kHome; break;
    case 2: fn = kIns; break;
    case 3: fn = kDel; break;
    case 4: case 8: fn = kEnd; break;
    case 5: fn = kPgUp; break;
    case 6: fn = kPgDn; break;
    case 11: case 12: case 13: case 14: case 15: fn = fnKey(n - 10); break;
    case 17: case 18: case 19: case 20: case 21: fn = fnKey(n - 11); break;
    case 23: fn = fnKey(11); break;
    case 24: fn = fnKey(12); break;
    case 25: case 26: fn = fnKey(n - 22); bits |= kShift; break;
    case 28: case 29: fn = fnKey(n - 23); bits |= kShift; break;
    case 31: case 32: case 33: case 34: fn = fnKey(n - 24); bits |= kShift; break;
    default: return;  // unknown: dropped
  }
  emitFunctional(fn, bits, out);
}

bool isFinal(std::uint8_t b) { return b >= 0x40 && b <= 0x7e; }

// "?" and parameters (digits, ';', ':') of a reply, before its final byte.
bool isReplyBody(std::string_view text) {
  if (text.empty() || text[0] != '?') return false;
  for (const char c : text.substr(1)) {
    if (!((c >= '0' && c <= '9') || c == ';' || c == ':')) return false;
  }
  return true;
}

// The first parameter of a reply, 0 when empty; large values are held at
// a bound so that no digit string can overflow.
int leadingNumber(std::string_view text) {
  int value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') break;
    if (value < 100000000) value = value * 10 + (c - '0');
  }
  return value;
}

// The body of a DECRQSS answer for the cursor style, "1$r2 q": the style,
// or a refusal ("0$r"). Old xterms swap the 0 and the 1, so either is read.
bool parseCursorStyle(std::string_view body, KeyEvent& event) {
  if (body.size() < 3 || (body[0] != '0' && body[0] != '1') || body.substr(1, 2) != "$r") return false;
  body.remove_prefix(3);
  if (body.empty()) {
    event = {KeyEvent::Kind::cursorStyle, {}, 0, 0};
    return true;
  }
  if (body.size() < 3 || body.size() > 4 || body.substr(body.size() - 2) != " q") return false;
  const std::string_view digits = body.substr(0, body.size() - 2);
  for (const char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  event = {KeyEvent::Kind::cursorStyle, {}, leadingNumber(digits), 1};
  return true;
}

// One colour component of an X colour spec: 1 to 4 hex digits, scaled to
// 0..255.
bool parseComponent(std::string_view hex, int& value) {
  if (hex.empty() || hex.size() > 4) return false;
  int v = 0;
  for (const char c : hex) {
    int d = -1;
    if (c >= '0' && c <= '9') d = c - '0';
    if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    if (d < 0) return false;
    v = v * 16 + d;
  }
  const int top = (1 << (4 * static_cast<int>(hex.size()))) - 1;
  value = (v * 255 + top / 2) / top;
  return true;
}

// The body of the cursor colour's answer, "12;rgb:RRRR/GGGG/BBBB".
bool parseCursorColour(std::string_view body, KeyEvent& event) {
  constexpr std::string_view kPrefix = "12;rgb:";
  if (body.substr(0, kPrefix.size()) != kPrefix) return false;
  body.remove_prefix(kPrefix.size());
  int rgb = 0;
  for (int i = 0; i < 3; ++i) {
    const std::size_t slash = i < 2 ? body.find('/') : body.size();
    if (slash == std::string_view::npos) return false;
    int component = 0;
    if (!parseComponent(body.substr(0, slash), component)) return false;
    rgb = rgb << 8 | component;
    body.remove_prefix(i < 2 ? slash + 1 : slash);
  }
  event = {KeyEvent::Kind::cursorColour, {}, rgb, 0};
  return true;
}

}  // namespace

KeyDecoder::KeyDecoder() : KeyDecoder(Config{}) {}

KeyDecoder::KeyDecoder(Config config) : config_(std::move(config)) {
  std::erase_if(config_.extraKeys, [](const auto& entry) {
    return entry.first.size() < 2 || entry.first.size() > kMaxSequence ||
           static_cast<std::uint8_t>(entry.first[0]) != kEsc;
  });
  seq_.reserve(kMaxSequence);
}

void KeyDecoder::reset() { toGround(); }

void KeyDecoder::toGround() {
  state_ = State::ground;
  seq_.clear();
  utf8_.reset();
  dropChar_ = false;
  extraBits_ = 0;
  stringOverflow_ = false;
}

PitTime KeyDecoder::flushDeadline() const {
  return state_ == State::ground ? kForever : last_ + config_.escapeTimeout;
}

void KeyDecoder::flush(PitTime now, std::vector<KeyEvent>& out) {
  if (state_ != State::ground && now - last_ >= config_.escapeTimeout) settle(out);
}

void KeyDecoder::feed(std::string_view bytes, PitTime now, std::vector<KeyEvent>& out) {
  if (bytes.empty()) return;
  flush(now, out);
  last_ = now;
  for (char c : bytes) step(static_cast<std::uint8_t>(c), out);
}

void KeyDecoder::settle(std::vector<KeyEvent>& out) {
  // An Esc before an unfinished sequence was the Esc key itself.
  if (extraBits_ != 0) out.push_back(KeyEvent::character(27));
  if (state_ == State::escape) {
    out.push_back(KeyEvent::character(27));
  } else if (state_ == State::stringIntro) {
    if (!matchExtra(out)) altKeyFor(static_cast<std::uint8_t>(seq_[1]), out);
  } else if (state_ == State::ss3 && seq_.size() == 2) {
    out.push_back(KeyEvent::extended(scan::altWith('o')));  // Alt+Shift+O
  } else if (state_ == State::csi && seq_.size() == 2) {
    emitKeyDown(out);  // Alt+[
  }
  toGround();
}

bool KeyDecoder::matchExtra(std::vector<KeyEvent>& out) {
  // The terminal's strings carry no Alt: a prefixed key is read from the tables.
  if (extraBits_ != 0) return false;
  for (const auto& [bytes, key] : config_.extraKeys) {
    if (bytes == seq_) {
      out.push_back(KeyEvent::press(key));
      return true;
    }
  }
  return false;
}

void KeyDecoder::step(std::uint8_t b, std::vector<KeyEvent>& out) {
  switch (state_) {
    case State::ground:
      ground(b, out);
      return;
    case State::escape:
      escapeThen(b, out);
      return;
    case State::csi:
    case State::ss3:
    case State::csiLinux:
    case State::skip:
      break;
    case State::utf8:
      continueUtf8(b, out);
      return;
    case State::stringIntro:
    case State::dcs:
    case State::osc:
    case State::stringEscape:
      stringByte(b, out);
      return;
  }

  // Inside an escape sequence.
  if (b == kEsc) {  // a new sequence begins; the unfinished one is dropped
    toGround();
    state_ = State::escape;
    seq_.push_back(static_cast<char>(b));
    return;
  }
  if (b < 0x20 || b >= 0x7f) {  // no sequence holds a control byte: drop it, then read the byte
    toGround();
    ground(b, out);
    return;
  }
  if (state_ == State::skip || seq_.size() >= kMaxSequence) {
    state_ = State::skip;
    if (isFinal(b)) {
      // A device attributes answer may have more parameters than a key
      // sequence is allowed: it still ends the query's wait.
      if (b == 'c' && isReplyBody(std::string_view(seq_).substr(2))) {
        out.push_back({KeyEvent::Kind::deviceAttributes, {}, leadingNumber(seq_.substr(3)), 0});
      }
      toGround();
    }
    return;
  }
  seq_.push_back(static_cast<char>(b));
  if (state_ == State::csiLinux) {
    finishLinux(b, out);
    toGround();
  } else if (state_ == State::ss3) {
    if ((b >= '0' && b <= '9') || b == ';') return;
    if (isFinal(b)) finishSs3(out);
    toGround();  // anything else after SS3 is no key: dropped
  } else {       // CSI
    if (seq_.size() == 3 && b == '[') {
      state_ = State::csiLinux;
      return;
    }
    bool final = isFinal(b);
    if (b == '$') {
      // rxvt's Shift form CSI n $. Elsewhere '$' is an intermediate byte.
      final = seq_.size() > 3;
      for (std::size_t i = 2; i + 1 < seq_.size(); ++i) {
        if (seq_[i] < '0' || seq_[i] > '9') final = false;
      }
    }
    if (!final) return;
    finishCsi(out);
    toGround();
  }
}

void KeyDecoder::ground(std::uint8_t b, std::vector<KeyEvent>& out) {
  if (b == kEsc) {
    state_ = State::escape;
    seq_.assign(1, static_cast<char>(b));
  } else if (b >= 0x80) {
    startUtf8(b, false);
  } else if (b == 0) {
    out.push_back(KeyEvent::extended(scan::ctrl2));  // Ctrl+2, Ctrl+Space
  } else if (b == 0x7f) {
    out.push_back(config_.delIsBackspace ? KeyEvent::character(8) : KeyEvent::extended(scan::del));
  } else {
    out.push_back(KeyEvent::character(b));
  }
}

void KeyDecoder::startUtf8(std::uint8_t b, bool dropChar) {
  utf8_.reset();
  if (utf8_.feed(b) != Utf8Decoder::Step::more) {
    toGround();  // not a lead byte: dropped
    return;
  }
  dropChar_ = dropChar;
  seq_.clear();
  state_ = State::utf8;
}

void KeyDecoder::continueUtf8(std::uint8_t b, std::vector<KeyEvent>& out) {
  const Utf8Decoder::Step step = utf8_.feed(b);
  if (step == Utf8Decoder::Step::more) return;
  const bool dropChar = dropChar_;
  const bool reread = utf8_.reread();
  const char32_t codePoint = utf8_.codePoint();
  toGround();
  if (step == Utf8Decoder::Step::done) {
    if (dropChar) {
      emitKeyDown(out);  // Alt with a non-ASCII key
    } else {
      emitText(codePoint, out);
    }
  } else if (reread) {
    ground(b, out);  // malformed: the partial character is dropped, the byte read anew
  }
}

void KeyDecoder::escapeThen(std::uint8_t b, std::vector<KeyEvent>& out) {
  if (b == '[') {
    state_ = State::csi;
    seq_.push_back(static_cast<char>(b));
    return;
  }
  if (b == 'O') {
    state_ = State::ss3;
    seq_.push_back(static_cast<char>(b));
    return;
  }
  if (b == kEsc) {
    // Esc Esc: rxvt's Alt before a key's sequence, or the Esc key (and
    // then a second Esc) when no sequence follows.
    if (extraBits_ != 0) out.push_back(KeyEvent::character(27));
    extraBits_ = kAlt;
    return;
  }
  if (extraBits_ != 0) {
    // Only a sequence takes the Alt of an Esc before it: the first Esc was
    // the key itself, and the second begins Alt+ this key.
    out.push_back(KeyEvent::character(27));
    extraBits_ = 0;
  }
  if (b == 'P' || b == ']') {
    // Alt+P or Alt+], or the start of a reply: the next byte tells.
    state_ = State::stringIntro;
    seq_.push_back(static_cast<char>(b));
    return;
  }
  if (b >= 0x80) {
    startUtf8(b, true);
    return;
  }
  seq_.push_back(static_cast<char>(b));
  if (!matchExtra(out)) altKeyFor(b, out);
  toGround();
}

void KeyDecoder::altKeyFor(std::uint8_t b, std::vector<KeyEvent>& out) {
  const std::uint8_t alted = b >= 0x20 && b < 0x7f ? scan::altWith(b) : 0;
  if (alted != 0) {
    out.push_back(KeyEvent::extended(alted));
  } else {
    emitKeyDown(out);  // Alt with a key the PC gives no code for
  }
}

// The replies that come as strings: DCS (Esc P) for the cursor style, OSC
// (Esc ]) for the cursor colour, each ended by ST (Esc \); an OSC also by
// BEL. Every reply the terminal layer asks for starts with a digit, so Esc P
// or Esc ] followed by anything else is Alt+P or Alt+] and that byte.
void KeyDecoder::stringByte(std::uint8_t b, std::vector<KeyEvent>& out) {
  const bool osc = seq_[1] == ']';
  if (state_ == State::stringIntro) {
    if (b >= '0' && b <= '9') {
      state_ = osc ? State::osc : State::dcs;
      seq_.push_back(static_cast<char>(b));
      return;
    }
    if (!matchExtra(out)) altKeyFor(static_cast<std::uint8_t>(seq_[1]), out);
    toGround();
    step(b, out);
    return;
  }
  if (state_ == State::stringEscape) {
    if (b == '\\') {
      finishString(out);
      toGround();
      return;
    }
    // No ST: the reply was cut off, and this Esc begins something new.
    toGround();
    state_ = State::escape;
    seq_.assign(1, static_cast<char>(kEsc));
    escapeThen(b, out);
    return;
  }
  if (b == kEsc) {
    state_ = State::stringEscape;
    return;
  }
  if (osc && b == 0x07) {
    finishString(out);
    toGround();
    return;
  }
  if (b < 0x20 || b == 0x7f) {  // no reply holds another control byte: dropped, the byte read anew
    toGround();
    ground(b, out);
    return;
  }
  if (seq_.size() >= kMaxSequence) {
    stringOverflow_ = true;
    return;
  }
  seq_.push_back(static_cast<char>(b));
}

void KeyDecoder::finishString(std::vector<KeyEvent>& out) {
  if (stringOverflow_) return;
  const std::string_view body = std::string_view(seq_).substr(2);
  KeyEvent event;
  const bool known = seq_[1] == ']' ? parseCursorColour(body, event) : parseCursorStyle(body, event);
  if (known) out.push_back(event);
}

void KeyDecoder::finishLinux(std::uint8_t b, std::vector<KeyEvent>& out) {
  if (matchExtra(out)) return;
  if (b >= 'A' && b <= 'E') emitFunctional(fnKey(b - 'A' + 1), extraBits_, out);
}

void KeyDecoder::finishSs3(std::vector<KeyEvent>& out) {
  if (matchExtra(out)) return;
  const char final = seq_.back();
  Params p;
  if (!parseParams(std::string_view(seq_).substr(2, seq_.size() - 3), p)) return;
  const int bits = (p.count > 0 ? modifierBits(p.get(p.count - 1, 0, 1)) : 0) | extraBits_;
  switch (final) {
    case 'A': return emitFunctional(kUp, bits, out);
    case 'B': return emitFunctional(kDown, bits, out);
    case 'C': return emitFunctional(kRight, bits, out);
    case 'D': return emitFunctional(kLeft, bits, out);
    case 'H': return emitFunctional(kHome, bits, out);
    case 'F': return emitFunctional(kEnd, bits, out);
    case 'E': return emitFunctional(kBegin, bits, out);
    case 'P': case 'Q': case 'R': case 'S': return emitFunctional(fnKey(final - 'P' + 1), bits, out);
    case 'a': return emitFunctional(kUp, bits | kCtrl, out);  // rxvt Ctrl+arrows
    case 'b': return emitFunctional(kDown, bits | kCtrl, out);
    case 'c': return emitFunctional(kRight, bits | kCtrl, out);
    case 'd': return emitFunctional(kLeft, bits | kCtrl, out);
    case 'M': return emitCharacterKey(13, bits, -1, {}, out);  // keypad Enter
    default: break;
  }
  // The application keypad: SS3 j to y, and X for '='.
  static constexpr std::string_view kKeypad = "*+,-./0123456789";
  char c = 0;
  if (final >= 'j' && final <= 'y') c = kKeypad[static_cast<std::size_t>(final - 'j')];
  if (final == 'X') c = '=';
  if (c == 0) return;
  if (bits & (kCtrl | kAlt | kOtherModifiers)) return emitKeyDown(out);
  out.push_back(KeyEvent::character(static_cast<std::uint8_t>(c)));
}

void KeyDecoder::finishCsi(std::vector<KeyEvent>& out) {
  if (matchExtra(out)) return;
  const char final = seq_.back();
  std::string_view body = std::string_view(seq_).substr(2, seq_.size() - 3);
  char marker = 0;
  if (!body.empty() && (body[0] == '<' || body[0] == '=' || body[0] == '>' || body[0] == '?')) {
    marker = body[0];
    body.remove_prefix(1);
  }
  if (marker == '?') {
    // The answers to the queries the terminal layer sends. Terminals list
    // as many attributes as they have (xterm a dozen), so the count of
    // parameters is not limited here.
    if (!isReplyBody(seq_.substr(2, seq_.size() - 3))) return;
    // An answer is never Alt+ anything: an Esc before it was the key.
    if (extraBits_ != 0 && (final == 'u' || final == 'c')) out.push_back(KeyEvent::character(27));
    if (final == 'u') out.push_back({KeyEvent::Kind::kittyFlags, {}, leadingNumber(body), 0});
    if (final == 'c') out.push_back({KeyEvent::Kind::deviceAttributes, {}, leadingNumber(body), 0});
    return;
  }
  if (marker != 0) return;
  Params p;
  if (!parseParams(body, p)) return;

  const int mods = p.get(1, 0, 1);
  const int event = p.get(1, 1, 1);
  if (event == 3) return;  // a release is no key
  const int bits = modifierBits(mods) | extraBits_;

  switch (final) {
    case 'u': {
      const int code = p.get(0, 0, -1);
      if (code < 0 || code > 0x10ffff) return;
      std::vector<char32_t> text;
      for (int j = 0; p.count > 2 && j < p.parts[2]; ++j) {
        if (p.v[2][j] > 0) text.push_back(static_cast<char32_t>(p.v[2][j]));
      }
      if (code >= kPrivateFirst && code <= kPrivateLast) {
        emitKittyFunctional(code, bits, text, out);
      } else {
        emitCharacterKey(code, bits, p.get(0, 1, -1), text, out);
      }
      return;
    }
    case '~': {
      const int n = p.get(0, 0, -1);
      if (n == 27 && p.count >= 3) {  // xterm modifyOtherKeys: CSI 27 ; mods ; code ~
        const int code = p.get(2, 0, -1);
        if (code >= 0) emitCharacterKey(code, bits, -1, {}, out);
        return;
      }
      emitVtKey(n, bits, out);
      return;
    }
    case '$':
      return emitVtKey(p.get(0, 0, -1), kShift | extraBits_, out);
    case '^':
      if (p.count == 1) emitVtKey(p.get(0, 0, -1), kCtrl | extraBits_, out);
      return;
    case '@':
      if (p.count == 1) emitVtKey(p.get(0, 0, -1), kCtrl | kShift | extraBits_, out);
      return;
    case 'Z':
      if (bits & ~kShift & 0x3f) return emitKeyDown(out);
      out.push_back(KeyEvent::extended(scan::shiftTab));
      return;
    case 'a': case 'b': case 'c': case 'd':  // rxvt Shift+arrows
      if (p.count != 0) return;
      return emitFunctional(final == 'a' ? kUp : final == 'b' ? kDown : final == 'c' ? kRight : kLeft,
                            kShift | extraBits_, out);
    default:
      break;
  }
  int fn = -1;
  switch (final) {
    case 'A': fn = kUp; break;
    case 'B': fn = kDown; break;
    case 'C': fn = kRight; break;
    case 'D': fn = kLeft; break;
    case 'H': fn = kHome; break;
    case 'F': fn = kEnd; break;
    case 'E': case 'G': fn = kBegin; break;
    case 'P': case 'Q': case 'R': case 'S': fn = fnKey(final - 'P' + 1); break;
    default: return;  // unknown: dropped
  }
  if (p.get(0, 0, 1) != 1) return;
  emitFunctional(fn, bits, out);
}

}  // namespace torva

/*
 * Translates the PC's 8-bit character codes to Unicode glyphs and back, or to plain ASCII
 * look-alikes, and writes and reads UTF-8. The code conversions are lookups in constant tables
 * split at 32 and 128, with 127 handled apart, and the reverse search goes through the forward
 * conversion, so both share one set of tables. Utf8Decoder keeps the state of one sequence between
 * bytes; decodeUtf8 drives a fresh decoder over a string held whole.
 */
#include "platform/interface/Cp437.h"

#include <array>

namespace torva {
namespace {

constexpr std::array<char32_t, 32> kLow = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC};

constexpr std::array<char32_t, 128> kHigh = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0};

// ASCII look-alikes of the codes 0-31 and 128-255.
constexpr char kLowAscii[] = " @@*****o0omf!!*><|!PS_|^v><L-^v";
// The pieces join into one string, so their order is the index: code 0xB0 is entry 48, the ':'
// that opens the third piece.
constexpr char kHighAscii[] =
    "CueaaaaceeeiiiAAEaAooouuyOUcLYPf"  // 0x80-0x9F
    "aiounNao?++%%!<>"                  // 0xA0-0xAF
    ":%#|++++++|+++++"                  // 0xB0-0xBF
    "++++-++++++++=++"                  // 0xC0-0xCF
    "+++++++++++#=||="                  // 0xD0-0xDF
    "aBGpSsmtPTOdifen"                  // 0xE0-0xEF
    "=+><[]/=o..vn2# ";                 // 0xF0-0xFF
// The extra 1 is the terminating NUL of each literal.
static_assert(sizeof kLowAscii == 32 + 1 && sizeof kHighAscii == 128 + 1, "one look-alike per code");

}  // namespace

char32_t cp437ToUnicode(std::uint8_t code) {
  if (code < 32) return kLow[code];
  if (code == 127) return 0x2302;
  if (code >= 128) return kHigh[code - 128];
  return code;
}

// Printable ASCII maps to itself; the rest is a linear search. Control characters find nothing,
// nor does U+007F, since code 127 stands for U+2302. U+00A0 gives 255.
std::optional<std::uint8_t> unicodeToCp437(char32_t codePoint) {
  if (codePoint >= 32 && codePoint < 127) return static_cast<std::uint8_t>(codePoint);
  for (int code = 0; code < 256; ++code) {
    if (cp437ToUnicode(static_cast<std::uint8_t>(code)) == codePoint && code != 0) {
      return static_cast<std::uint8_t>(code);
    }
  }
  return std::nullopt;
}

char cp437ToAscii(std::uint8_t code) {
  if (code < 32) return kLowAscii[code];
  if (code == 127) return '^';
  if (code >= 128) return kHighAscii[code - 128];
  return static_cast<char>(code);
}

// The number of leading ones in the first byte tells the length, and each later byte carries six
// bits: U+2588 becomes E2 96 88.
void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// While need_ is 0 the byte is taken as a lead byte, otherwise as a continuation. codePoint_ is
// built up in place, so it is a character only after `done`.
Utf8Decoder::Step Utf8Decoder::feed(std::uint8_t byte) {
  reread_ = false;
  if (need_ == 0) {
    // The lead byte fixes the length and the range of the second byte, so
    // that overlong forms (C0, C1, E0 80-9F, F0 80-8F), surrogates (ED A0-BF)
    // and values past U+10FFFF (F4 90-BF, F5-FF) are refused at once.
    low_ = 0x80;
    high_ = 0xBF;
    if (byte < 0x80) {
      codePoint_ = byte;
      return Step::done;
    }
    if (byte >= 0xC2 && byte <= 0xDF) {
      need_ = 1;
      codePoint_ = byte & 0x1Fu;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
      need_ = 2;
      codePoint_ = byte & 0x0Fu;
      if (byte == 0xE0) low_ = 0xA0;
      if (byte == 0xED) high_ = 0x9F;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
      need_ = 3;
      codePoint_ = byte & 0x07u;
      if (byte == 0xF0) low_ = 0x90;
      if (byte == 0xF4) high_ = 0x8F;
    } else {
      return Step::malformed;  // a continuation byte or no UTF-8 byte at all
    }
    return Step::more;
  }
  if (byte < low_ || byte > high_) {
    // Not a continuation of this sequence: it may begin the next one.
    need_ = 0;
    // In E2 41 the 41 ends the sequence but is itself a letter, so the caller has to feed it
    // again.
    reread_ = true;
    return Step::malformed;
  }
  // Only the second byte can have a narrowed range; later ones take the full 80-BF.
  low_ = 0x80;
  high_ = 0xBF;
  // C3 A9: 3 shifted left by six, plus 0x29, gives U+00E9.
  codePoint_ = (codePoint_ << 6) | (byte & 0x3Fu);
  return --need_ > 0 ? Step::more : Step::done;
}

// The range needs no reset, as the next lead byte sets it.
void Utf8Decoder::reset() {
  need_ = 0;
  reread_ = false;
}

// Expects pos inside the text: at the end it still advances pos and returns U+FFFD.
char32_t decodeUtf8(const std::string& text, std::size_t& pos) {
  Utf8Decoder decoder;
  for (std::size_t at = pos; at < text.size(); ++at) {
    const Utf8Decoder::Step step = decoder.feed(static_cast<std::uint8_t>(text[at]));
    if (step == Utf8Decoder::Step::done) {
      pos = at + 1;
      return decoder.codePoint();
    }
    if (step == Utf8Decoder::Step::malformed) break;
  }
  // Stepping one byte past the bad start does the work of reread(): any byte that broke the
  // sequence is looked at again by a later call.
  ++pos;
  return 0xFFFD;
}

}  // namespace torva

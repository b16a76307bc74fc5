#pragma once
// The PC character set (code page 437) and its Unicode glyphs.

#include <cstdint>
#include <optional>
#include <string>

namespace torva {

// The glyph the PC shows for a code, as a Unicode code point. Codes 1 to 31
// and 127 are the PC's pictures (smiley, arrows, house), not control codes;
// 0 and 255 show as blanks.
char32_t cp437ToUnicode(std::uint8_t code);

// The code whose glyph is the given code point, if there is one.
std::optional<std::uint8_t> unicodeToCp437(char32_t codePoint);

// A printable ASCII character that looks most like the glyph, for terminals
// that cannot show UTF-8.
char cp437ToAscii(std::uint8_t code);

// Appends the UTF-8 encoding of a code point.
void appendUtf8(std::string& out, char32_t codePoint);

// UTF-8 read one byte at a time, for text that arrives in pieces. Only
// well-formed sequences give a code point: overlong forms, surrogates and
// values above U+10FFFF are malformed, found at the first byte that cannot
// belong to a well-formed sequence.
class Utf8Decoder {
 public:
  enum class Step : std::uint8_t {
    more,       // a sequence has begun: more bytes are needed
    done,       // codePoint() holds the character the byte completed
    malformed,  // no character: the bytes so far are dropped; a byte that
                // is not a continuation (reread()) may begin the next one
  };

  Step feed(std::uint8_t byte);
  char32_t codePoint() const { return codePoint_; }
  // After `malformed`: whether the byte fed last must be read again as the
  // start of what follows (it ended the sequence without belonging to it).
  bool reread() const { return reread_; }
  bool inSequence() const { return need_ > 0; }
  void reset();

 private:
  char32_t codePoint_ = 0;
  int need_ = 0;            // continuation bytes still to come
  std::uint8_t low_ = 0x80;  // the range the next continuation byte must lie in
  std::uint8_t high_ = 0xBF;
  bool reread_ = false;
};

// Decodes one UTF-8 sequence at text[pos], advancing pos; U+FFFD for a
// malformed or cut-off sequence (one byte is consumed then).
char32_t decodeUtf8(const std::string& text, std::size_t& pos);

}  // namespace torva

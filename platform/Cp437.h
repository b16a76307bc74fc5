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

// Decodes one UTF-8 sequence at text[pos], advancing pos; U+FFFD for a
// malformed sequence (one byte is consumed then).
char32_t decodeUtf8(const std::string& text, std::size_t& pos);

}  // namespace torva

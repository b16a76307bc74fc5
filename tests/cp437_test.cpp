// The PC character set: its ASCII look-alikes for terminals without UTF-8,
// and the one UTF-8 decoder that the picture sources and the keyboard share.

#include "platform/interface/Cp437.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/terminal/KeyDecoder.h"

namespace torva {
namespace {

// Box drawing (U+2500 to U+257F) has two horizontal lines, two vertical
// lines, and corners, tees and crosses, which all join lines: the
// look-alikes follow from the glyph alone.
char boxDrawingLookAlike(char32_t glyph) {
  switch (glyph) {
    case 0x2500: return '-';  // BOX DRAWINGS LIGHT HORIZONTAL
    case 0x2550: return '=';  // BOX DRAWINGS DOUBLE HORIZONTAL
    case 0x2502:              // BOX DRAWINGS LIGHT VERTICAL
    case 0x2551: return '|';  // BOX DRAWINGS DOUBLE VERTICAL
    default: return '+';
  }
}

TEST(Cp437Test, BoxDrawingLookAlikesFollowTheGlyphs) {
  int boxes = 0;
  for (int code = 0; code < 256; ++code) {
    const char32_t glyph = cp437ToUnicode(static_cast<std::uint8_t>(code));
    if (glyph < 0x2500 || glyph > 0x257F) continue;
    ++boxes;
    EXPECT_EQ(cp437ToAscii(static_cast<std::uint8_t>(code)), boxDrawingLookAlike(glyph))
        << "code 0x" << std::hex << code << " U+" << static_cast<unsigned>(glyph);
  }
  EXPECT_EQ(boxes, 40);  // 0xB3-0xDA; the shades 0xB0-0xB2 and the blocks 0xDB-0xDF lie outside
}

TEST(Cp437Test, LookAlikesOfNamedGlyphs) {
  struct Case {
    char32_t glyph;
    const char* name;
    char ascii;
  } cases[] = {
      {0x2550, "BOX DRAWINGS DOUBLE HORIZONTAL", '='},
      {0x2560, "BOX DRAWINGS DOUBLE VERTICAL AND RIGHT", '+'},
      {0x256C, "BOX DRAWINGS DOUBLE VERTICAL AND HORIZONTAL", '+'},
      {0x2554, "BOX DRAWINGS DOUBLE DOWN AND RIGHT", '+'},
      {0x2551, "BOX DRAWINGS DOUBLE VERTICAL", '|'},
      {0x2500, "BOX DRAWINGS LIGHT HORIZONTAL", '-'},
      {0x2591, "LIGHT SHADE", ':'},
      {0x2592, "MEDIUM SHADE", '%'},
      {0x2593, "DARK SHADE", '#'},
      {0x2588, "FULL BLOCK", '#'},
      {0x25A0, "BLACK SQUARE", '#'},
      {0x263A, "WHITE SMILING FACE", '@'},
      {0x2665, "BLACK HEART SUIT", '*'},
      {0x2642, "MALE SIGN", 'm'},
      {0x2640, "FEMALE SIGN", 'f'},
      {0x263C, "WHITE SUN WITH RAYS", '*'},
      {0x25BA, "BLACK RIGHT-POINTING POINTER", '>'},
      {0x2191, "UPWARDS ARROW", '^'},
      {0x221A, "SQUARE ROOT", 'v'},
      {0x00B1, "PLUS-MINUS SIGN", '+'},
      {0x00E9, "LATIN SMALL LETTER E WITH ACUTE", 'e'},
      {0x00A0, "NO-BREAK SPACE", ' '},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto code = unicodeToCp437(c.glyph);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(cp437ToAscii(*code), c.ascii);
  }
  for (int code = 0; code < 256; ++code) {
    const char ascii = cp437ToAscii(static_cast<std::uint8_t>(code));
    EXPECT_TRUE(ascii >= ' ' && ascii <= '~') << "code " << code;
  }
}

// What the key decoder types for the same bytes: the code points it keeps
// (as PC codes), so that both readers can be compared on one table.
std::vector<std::uint8_t> typedBy(const std::string& bytes) {
  KeyDecoder decoder;
  std::vector<KeyEvent> events;
  decoder.feed(bytes, 0, events);
  decoder.flush(KeyDecoder::kEscapeTimeout * 2, events);
  std::vector<std::uint8_t> codes;
  for (const KeyEvent& e : events) codes.push_back(e.key.code);
  return codes;
}

TEST(Cp437Test, OneUtf8DecoderForTextAndKeys) {
  constexpr char32_t kBad = 0xFFFD;
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<char32_t> decoded;  // decodeUtf8 over the whole text
  } cases[] = {
      {"ASCII", "a", {U'a'}},
      {"two bytes", "\xc3\xa9", {0xE9}},
      {"three bytes", "\xe2\x95\x90", {0x2550}},
      {"four bytes", "\xf0\x9f\x98\x80", {0x1F600}},
      {"highest code point", "\xf4\x8f\xbf\xbf", {0x10FFFF}},
      {"overlong slash, two bytes", "\xc0\xaf", {kBad, kBad}},
      {"overlong slash, three bytes", "\xe0\x80\xaf", {kBad, kBad, kBad}},
      {"overlong, four bytes", "\xf0\x80\x80\xaf", {kBad, kBad, kBad, kBad}},
      {"surrogate", "\xed\xa0\x80", {kBad, kBad, kBad}},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", {kBad, kBad, kBad, kBad}},
      {"stray continuation", "\x80" "a", {kBad, U'a'}},
      {"cut off by ASCII", "\xe2\x95" "a", {kBad, kBad, U'a'}},
      {"cut off at the end", "\xe2\x95", {kBad, kBad}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<char32_t> decoded;
    for (std::size_t pos = 0; pos < c.bytes.size();) decoded.push_back(decodeUtf8(c.bytes, pos));
    EXPECT_EQ(decoded, c.decoded);

    // The keyboard keeps exactly the well-formed characters that have a PC code.
    std::vector<std::uint8_t> expectedKeys;
    for (const char32_t cp : c.decoded) {
      if (const auto code = unicodeToCp437(cp); code && cp != kBad) expectedKeys.push_back(*code);
    }
    EXPECT_EQ(typedBy(c.bytes), expectedKeys);
  }
}

}  // namespace
}  // namespace torva

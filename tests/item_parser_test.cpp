#include "console/ItemParser.h"
#include "support/ErrorNumbers.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace torva {
namespace {

constexpr std::size_t kEnd = static_cast<std::size_t>(-1);  // the end of the line

struct RealCase {
  std::string line;
  float value;
  std::size_t terminator;  // kEnd for line.size()
  int error;
};

void expectReal(const RealCase& c, std::size_t position = 0) {
  const RealItem item = parseRealItem(c.line, position);
  const std::size_t terminator = c.terminator == kEnd ? c.line.size() : c.terminator;
  EXPECT_EQ(item.error, c.error) << "line <" << c.line << ">";
  EXPECT_EQ(item.terminator, terminator) << "line <" << c.line << ">";
  if (c.error == 0) {
    EXPECT_EQ(item.value, c.value) << "line <" << c.line << ">";
  }
}

void expectAll(const std::vector<RealCase>& cases) {
  for (const auto& c : cases) expectReal(c);
}

// The line editor accepts a line for one real target when the terminator is
// the end of the line and no error was raised.
bool acceptedAsOneReal(const std::string& line) {
  const RealItem item = parseRealItem(line, 0);
  return item.error == 0 && item.terminator == line.size();
}

TEST(RealItem, TypedNumbersForOneTarget) {
  expectAll({
      {"50", 50, kEnd, 0},
      {"  50  ", 50, kEnd, 0},
      {"5 0", 50, kEnd, 0},
      {"1e2", 100, kEnd, 0},
      {"1E+2", 100, kEnd, 0},
      {"100!", 100, kEnd, 0},
      {"100%", 100, kEnd, 0},
      {"", 0, kEnd, 0},
      {"0.5", 0.5f, kEnd, 0},
      {"-", 0, kEnd, 0},
      {".", 0, kEnd, 0},
      {"1E", 1, kEnd, 0},
      {"- 5", -5, kEnd, 0},
      {"&HFFFF", -1, kEnd, 0},
      {"&HFFFF&", 65535, kEnd, 0},
      {"&H8000", -32768, kEnd, 0},
  });
}

TEST(RealItem, LinesRejectedWithoutAnErrorStopAtTheOffendingByte) {
  expectAll({
      {"abc", 0, 0, 0},
      {"12abc", 12, 2, 0},
      {"1,5", 1, 1, 0},
      {"1+2", 1, 1, 0},
      {"1.5.3", 1.5f, 3, 0},
      {"1e2.5", 100, 3, 0},
      {"--5", 0, 1, 0},
      {"1e2e3", 100, 3, 0},
  });
  for (const char* line : {"abc", "12abc", "1,5", "1+2", "1.5.3"}) {
    EXPECT_FALSE(acceptedAsOneReal(line)) << line;
  }
}

TEST(RealItem, ConversionErrors) {
  expectAll({
      {"5.5%", 0, kEnd, 13},
      {"1e39", 0, kEnd, 6},
      {"-1e39", 0, kEnd, 6},
  });
}

TEST(RealItem, DecimalFormWithBlanksSignsAndExponentLetters) {
  expectAll({
      {"+5", 5, kEnd, 0},
      {"1 . 5 e 1", 15, kEnd, 0},
      {"1e - 2", 0.01f, kEnd, 0},
      {"1d2", 100, kEnd, 0},
      {"1D-2", 0.01f, kEnd, 0},
      {"2.5E+", 2.5f, kEnd, 0},
      {".25", 0.25f, kEnd, 0},
      {"25.", 25, kEnd, 0},
      {"-.5e1", -5, kEnd, 0},
      {"007", 7, kEnd, 0},
      {"0.001234", 0.001234f, kEnd, 0},
      {"-0", 0, kEnd, 0},
      {"   -12.75   ", -12.75f, kEnd, 0},
  });
}

TEST(RealItem, ItemsOfALineFromTheirStartPositions) {
  const std::string line = "3, -4.5 ,7";
  const RealItem first = parseRealItem(line, 0);
  EXPECT_EQ(first.value, 3);
  ASSERT_EQ(first.terminator, 1u);
  const RealItem second = parseRealItem(line, first.terminator + 1);
  EXPECT_EQ(second.value, -4.5f);
  ASSERT_EQ(second.terminator, 8u);
  const RealItem third = parseRealItem(line, second.terminator + 1);
  EXPECT_EQ(third.value, 7);
  EXPECT_EQ(third.terminator, line.size());
  EXPECT_EQ(parseRealItem(line, line.size()).terminator, line.size());
}

TEST(RealItem, BaseSixteenAndEight) {
  expectAll({
      {"&H1f", 31, kEnd, 0},
      {"&hFF", 255, kEnd, 0},
      {"&O17", 15, kEnd, 0},
      {"&o17", 15, kEnd, 0},
      {"&17", 15, kEnd, 0},
      {"&", 0, kEnd, 0},
      {"&H", 0, kEnd, 0},
      {"&H-1", -1, kEnd, 0},
      {"&H+10", 16, kEnd, 0},
      {"&O-17", -15, kEnd, 0},
      {"&-17", -15, kEnd, 0},
      {"&177777", -1, kEnd, 0},
      {"&H7FFF", 32767, kEnd, 0},
      {"&H10000", 65536, kEnd, 0},
      {"&HFFFFFFFF", -1, kEnd, 0},
      {"&H80000000&", -2147483648.0f, kEnd, 0},
      {"&HFFFF!", -1, kEnd, 0},
      {"&HFFFF#", -1, kEnd, 0},
      {"&HFFFF%", -1, kEnd, 0},
      {"&H7FFF%", 32767, kEnd, 0},
      {"&H10000&", 65536, kEnd, 0},
      {"&H10000%", 0, kEnd, 13},
      {"&H-8001%", 0, kEnd, 13},
      // Digits stop at the first byte outside the base; no blanks inside.
      {"&18", 1, 2, 0},
      {"&H1G", 1, 3, 0},
      {"&H 1", 0, 3, 0},
      {"&HFFFF &", -1, 7, 0},
      {"  &H10  ", 16, kEnd, 0},
  });
}

TEST(RealItem, TypeSuffixes) {
  expectAll({
      {"5.5!", 5.5f, kEnd, 0},
      {"5.5#", 5.5f, kEnd, 0},
      {"100 %", 100, kEnd, 0},
      {"100  !  ", 100, kEnd, 0},
      {"32767%", 32767, kEnd, 0},
      {"-32768%", -32768, kEnd, 0},
      {"- 3 2 7 6 8 %", -32768, kEnd, 0},
      {"32768%", 0, kEnd, 13},
      {"-32769%", 0, kEnd, 13},
      {"1e2%", 0, kEnd, 13},
      {"1.0%", 0, kEnd, 13},
      {"2147483647&", 2147483647.0f, kEnd, 0},
      {"-2147483648&", -2147483648.0f, kEnd, 0},
      {"2147483648&", 0, kEnd, 13},
      {"99999999999999999999&", 0, kEnd, 13},
      {"1.5&", 0, kEnd, 13},
      {"1E0&", 0, kEnd, 13},
      {"100%%", 100, 4, 0},
  });
}

TEST(RealItem, OnlyEighteenSignificantDigitsCount) {
  // 1 + 2^-24 is halfway between the singles 1 and 1 + 2^-23, and
  // 1.00000005960464488641... halfway between the doubles next to it. The
  // 19th digit would lift the first line above that double midpoint; dropped,
  // the value rounds to the double 1 + 2^-24 and then to the even single 1.
  expectAll({
      {"1.000000059604644887", 1.0f, kEnd, 0},
      {"0001.000000059604644887", 1.0f, kEnd, 0},
      {"1.00000005960464489", 0x1.000002p0f, kEnd, 0},
      // Dropped digits still move the point.
      {"123456789012345678999", 123456789012345678000.0f, kEnd, 0},
      {"1" + std::string(320, '0') + "e-320", 1, kEnd, 0},
      {"." + std::string(300, '0') + "1e300", 0.1f, kEnd, 0},
  });
}

TEST(RealItem, RoundsToDoubleThenToSingle) {
  // Above the single midpoint 1 + 2^-24, but closer to it than half a double
  // step: the double is the midpoint itself, which goes to the even single.
  expectAll({
      {"1.00000005960464478", 1.0f, kEnd, 0},
      {"1.0000000596046448", 1.0f, kEnd, 0},
      {"1.0000000596046449", 0x1.000002p0f, kEnd, 0},
  });
}

TEST(RealItem, ScalesWithASixtyFourBitSignificand) {
  // Each value lies just above a double midpoint that is itself the upper
  // neighbour of a single midpoint, by less than half a step of a 64-bit
  // significand: the scaled value falls onto the double midpoint, its tie
  // goes down to that single midpoint, and its tie to the even single below.
  // Rounding the exact value straight to a double would give the single above.
  expectAll({
      {"575558163384104072e5", 0x1.86036cp75f, kEnd, 0},
      {"2.75704403751575476e-9", 0x1.7aecdcp-29f, kEnd, 0},
  });
}

TEST(RealItem, ExponentSaturatesAndPowerIsHeld) {
  expectAll({
      {"1e32767", 0, kEnd, 6},
      {"1e" + std::string(100, '9'), 0, kEnd, 6},
      {"1e-" + std::string(100, '9'), 0, kEnd, 0},
      {"1e-400", 0, kEnd, 0},
      {"1e400", 0, kEnd, 6},
      {"0e99999", 0, kEnd, 0},
      {"e5", 0, kEnd, 0},
      {"1.5e-38", 1.5e-38f, kEnd, 0},
  });
}

TEST(RealItem, OverflowAtTheTopOfDoubleAndSingle) {
  expectAll({
      {"1.7976931348623157e308", 0, kEnd, 6},
      {"1.8e308", 0, kEnd, 6},
      {"-1.7976931348623157e308", 0, kEnd, 6},
      {"3.4028235e38", FLT_MAX, kEnd, 0},
      {"-3.4028235e38", -FLT_MAX, kEnd, 0},
      {"3.40282356e38", FLT_MAX, kEnd, 0},
      {"3.4028236e38", 0, kEnd, 6},
      {"-3.4028236e38", 0, kEnd, 6},
      // The single midpoint FLT_MAX + 2^103 is 3.4028235677973366163...e38.
      // Within half a double step below it, the double is the midpoint and
      // its tie overflows; further below the result is the largest single.
      {"3.4028235677973366e38", 0, kEnd, 6},
      {"3.4028235677973362e38", FLT_MAX, kEnd, 0},
  });
}

TEST(RealItem, AgreesWithCorrectRoundingAwayFromMidpoints) {
  // Random 1- to 9-digit numbers with modest exponents lie nowhere near a
  // double midpoint, so they must give exactly the nearest single.
  std::mt19937 random(20240611);
  std::uniform_int_distribution<int> digitCount(1, 9);
  std::uniform_int_distribution<int> digit(0, 9);
  std::uniform_int_distribution<int> exponent(-37, 29);
  for (int round = 0; round < 5000; ++round) {
    std::string line;
    const int count = digitCount(random);
    for (int k = 0; k < count; ++k) line += static_cast<char>('0' + digit(random));
    line += "e" + std::to_string(exponent(random));
    const float expected = std::strtof(line.c_str(), nullptr);
    const RealItem item = parseRealItem(line, 0);
    ASSERT_EQ(item.error, 0) << line;
    ASSERT_EQ(item.value, expected) << line;
  }
}

struct TextCase {
  std::string line;
  std::string value;
  std::size_t terminator;  // kEnd for line.size()
};

TEST(TextItem, TypedAnswers) {
  const std::vector<TextCase> cases = {
      {"  y  ", "y", kEnd},
      {"  yes  ", "yes", kEnd},
      {"YeS", "YeS", kEnd},
      {"", "", kEnd},
      {"     ", "", kEnd},
      {"\"y\"", "y", kEnd},
      {"  \"y\"  ", "y", kEnd},
      {"\" ", " ", kEnd},
      {"\" \"", " ", kEnd},
      {"\" y ,n\"", " y ,n", kEnd},
      {"\"", "", kEnd},
      {"a\"b", "a\"b", kEnd},
      {"y, n", "y", 1},
      {"y  ,n", "y", 3},
      {"\"y\"x", "y", 3},
      {"\"y\"  ,z", "y", 5},
  };
  for (const auto& c : cases) {
    const TextItem item = parseTextItem(c.line, 0);
    EXPECT_EQ(item.value, c.value) << "line <" << c.line << ">";
    EXPECT_EQ(item.terminator, c.terminator == kEnd ? c.line.size() : c.terminator) << "line <" << c.line << ">";
  }
}

TEST(TextItem, SecondItemAfterTheComma) {
  const std::string line = "y, n";
  const TextItem first = parseTextItem(line, 0);
  ASSERT_EQ(first.terminator, 1u);
  EXPECT_NE(first.terminator, line.size());  // one target: rejected
  const TextItem second = parseTextItem(line, first.terminator + 1);
  EXPECT_EQ(second.value, "n");
  EXPECT_EQ(second.terminator, line.size());
}

TEST(TextItem, KeepsEveryByteInsideTheItem) {
  std::string line = "\x01\xff\xb0 \t";
  const TextItem item = parseTextItem(line, 0);
  EXPECT_EQ(item.value, line.substr(0, 5));
  EXPECT_EQ(item.terminator, line.size());
}

}  // namespace
}  // namespace torva

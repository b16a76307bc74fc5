// The 24-bit generator against its worked values.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <optional>

#include "console/RandomGenerator.h"

namespace torva {
namespace {

// Drives the generator through its seed: set one, perhaps reseed it from a double, draw, then read
// the seed back. Two relations hold the cases together. A reseed replaces bits 8 to 23 and keeps
// the low byte; a draw steps the seed first and returns the new seed divided by 2^24, so seed()
// after a draw accounts for the value just returned.
TEST(RandomGeneratorTest, WorkedTable) {
  struct Case {
    const char* situation;
    std::uint32_t seedBefore;
    std::optional<double> reseedWith;
    std::uint32_t seedAfterReseed;
    std::optional<double> nextUniform;
    std::uint32_t seedAfterDraw;
    int gameNumber;  // 0: not checked
  } cases[] = {
      {"no reseed, first draw of a run", 0x050000, std::nullopt, 0x050000, 0.7055475115776062,
       0xB49EC3, 0},
      {"reseed(43200.5) at program start", 0x050000, 43200.5, 0x58F500, 0.7998010516166687,
       0xCCBFC3, 80},
      {"reseed(0.0) at program start", 0x050000, 0.0, 0, 0.7641412615776062, 0xC39EC3, 77},
      {"reseed(43200.5) keeps the low byte", 0x123456, 43200.5, 0x58F556, std::nullopt, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.situation);
    RandomGenerator generator(c.seedBefore);
    if (c.reseedWith) generator.reseed(*c.reseedWith);
    EXPECT_EQ(generator.seed(), c.seedAfterReseed);
    if (!c.nextUniform) continue;
    const float r = generator.nextUniform();
    EXPECT_EQ(r, static_cast<float>(*c.nextUniform));
    // A seed below 2^24 fits the 24-bit significand of a float, so nothing is rounded: 0xB49EC3 is
    // 11837123, and 11837123 / 16777216 is 0.7055475115776062.
    EXPECT_EQ(static_cast<double>(r), *c.nextUniform);  // the quotient is exact
    EXPECT_EQ(generator.seed(), c.seedAfterDraw);
    if (c.gameNumber != 0) {
      EXPECT_EQ(static_cast<int>(std::floor(r * 100)) + 1, c.gameNumber);
    }
  }
}

TEST(RandomGeneratorTest, StartsAtItsFixedSeed) {
  RandomGenerator generator;
  EXPECT_EQ(generator.seed(), 0x050000U);
  EXPECT_EQ(generator.nextUniform(), 0.7055475115776062F);
}

TEST(RandomGeneratorTest, ReseedReadsOnlyTheUpperFourBytes) {
  // Two doubles that differ only in the low four bytes of their bit pattern.
  const double a = 43200.5;
  const double b = std::bit_cast<double>(std::bit_cast<std::uint64_t>(a) ^ 0xDEADBEEFULL);
  ASSERT_NE(a, b);
  RandomGenerator first;
  RandomGenerator second;
  first.reseed(a);
  second.reseed(b);
  EXPECT_EQ(first.seed(), second.seed());
  // The sign bit is part of the top word: -x reseeds differently.
  RandomGenerator negative;
  negative.reseed(-a);
  // The upper four bytes of 43200.5 are 0x40E51810, and their halves give 0x40E5 ^ 0x1810 =
  // 0x58F5. Negation flips the top bit alone, which makes 0xD8F5 and the seed 0xD8F500.
  EXPECT_EQ(negative.seed(), ((0x58F5U ^ 0x8000U) << 8));
}

TEST(RandomGeneratorTest, DrawsAreMultiplesOfTwoToTheMinus24BelowOne) {
  RandomGenerator generator(0xFFFFFF);
  for (int i = 0; i < 1000; ++i) {
    const float r = generator.nextUniform();
    ASSERT_GE(r, 0.0F);
    ASSERT_LT(r, 1.0F);
    EXPECT_EQ(static_cast<double>(r) * 16777216.0, static_cast<double>(generator.seed()));
  }
}

}  // namespace
}  // namespace torva

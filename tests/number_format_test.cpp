/*
 * Checks the exact text that formatNumber returns for 16-bit integers and for single-precision
 * values. Numbers that are not negative begin with a blank where the minus sign would stand, and
 * fractions have no zero before the point. The integer test has its own loop, while the tests of
 * real values pass their tables to expectAll.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cstdint>
#include <string>
#include <vector>

#include "console/NumberFormat.h"

namespace torva {
namespace {

TEST(FormatNumber, Integers) {
  const std::vector<std::pair<std::int16_t, std::string>> cases = {
      {3, " 3"}, {-1, "-1"}, {0, " 0"}, {9, " 9"}, {100, " 100"}, {32767, " 32767"}, {-32768, "-32768"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(formatNumber(value), text) << value;
}

struct RealCase {
  float value;
  std::string text;
};

void expectAll(const std::vector<RealCase>& cases) {
  for (const auto& c : cases) {
    // The message streams the value with six digits, so 1234567.5 and 1234567.25 read alike there;
    // the expected text tells them apart.
    EXPECT_EQ(formatNumber(c.value), c.text) << "value " << c.value;
  }
}

TEST(FormatNumber, PrintTable) {
  expectAll({
      {0.0f, " 0"},
      {5.0f, " 5"},
      {100.0f, " 100"},
      {1.5f, " 1.5"},
      {0.1f, " .1"},
      {-2.5f, "-2.5"},
      {1234567.0f, " 1234567"},
      {12345678.0f, " 1.234568E+07"},
      {1e7f, " 1E+07"},
      {0.0000001f, " .0000001"},
      {0.00000015f, " 1.5E-07"},
      {0.001234f, " .001234"},
  });
}

TEST(FormatNumber, SignPlace) {
  expectAll({
      {-0.0f, " 0"},
      {-1.0f, "-1"},
      {-0.5f, "-.5"},
      {-FLT_MAX, "-3.402823E+38"},
  });
  // The 13 characters are the sign, seven digits, the point, E, the exponent's sign and its two
  // digits.
  EXPECT_EQ(formatNumber(-FLT_MAX).size(), 13u);
}

// For 16777215 the eighth digit is 5, so 1.6777215 becomes 1.677722.
TEST(FormatNumber, SevenSignificantDigitsRoundedOnTheEighth) {
  expectAll({
      {1234567.5f, " 1234568"},
      {1234567.25f, " 1234567"},
      {16777215.0f, " 1.677722E+07"},
      {99999992.0f, " 9.999999E+07"},
      {1299999.5f, " 1300000"},
      {99999.9921875f, " 99999.99"},
      // The carry runs through every digit and adds one to the exponent:
      // these singles are 0.0099999997764..., 9.9999997474e-06 and 99999997952.
      {0.01f, " .01"},
      {0.00001f, " .00001"},
      {1e11f, " 1E+11"},
      {123456.703125f, " 123456.7"},
      {0.99999994f, " .9999999"},
      {FLT_MAX, " 3.402823E+38"},
  });
}

// The digits left after rounding decide the form: 0.099999994 keeps seven, the last at 10^-8, so
// it takes an exponent although .1 does not.
TEST(FormatNumber, FixedFormLimits) {
  expectAll({
      // The last digit's power of ten may go down to 10^-7 ...
      {0.0000012f, " .0000012"},
      {0.00000012f, " 1.2E-07"},
      {0.099999994f, " 9.999999E-02"},
      {1e-8f, " 1E-08"},
      // ... and the number may have at most 7 digits before the point.
      {9999999.0f, " 9999999"},
      {10000000.0f, " 1E+07"},
      {100000000.0f, " 1E+08"},
  });
}

TEST(FormatNumber, ExponentForm) {
  // 0x1p-149f is the smallest positive single, a subnormal.
  expectAll({
      {1e38f, " 1E+38"},
      {1.5e-20f, " 1.5E-20"},
      {-2.5e10f, "-2.5E+10"},
      {0x1p-149f, " 1.401298E-45"},
      {1e10f, " 1E+10"},
  });
}

}  // namespace
}  // namespace torva

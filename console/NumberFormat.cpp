/*
 * Turns a 16-bit integer or a float into text that starts with a blank or a minus sign. For a
 * float, snprintf supplies 16 digits of the magnitude, which are cut to seven by rounding on the
 * eighth. The digit count and the decimal exponent then choose between fixed and exponent form.
 */
#include "console/NumberFormat.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace torva {

std::string formatNumber(std::int16_t value) {
  // Negation happens in int, where -32768 has a positive counterpart.
  const int v = value;
  std::string text(1, v < 0 ? '-' : ' ');
  text += std::to_string(v < 0 ? -v : v);
  return text;
}

std::string formatNumber(float value) {
  std::string text(1, value < 0 ? '-' : ' ');
  if (value == 0) return text + "0";
  // Never produced by the conversions of this system; printed as C does.
  if (!std::isfinite(value)) return text + (std::isnan(value) ? "nan" : "inf");

  // The exact double of |value| to 16 significant digits: "d.ddddddddddddddde±x".
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%.15e", std::fabs(static_cast<double>(value)));
  std::string digits;
  digits += buffer[0];
  // The 15 decimals fill positions 2 to 16, with 'e' at 17 and the signed exponent from 18.
  digits.append(buffer + 2, 15);
  // |value| = 0.d1d2...d16 × 10^e
  int e = std::atoi(buffer + 18) + 1;

  auto dropTrailingZeros = [&] {
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  };
  dropTrailingZeros();
  if (digits.size() > 7) {
    const bool roundUp = digits[7] >= '5';
    digits.resize(7);
    if (roundUp) {
      int k = 6;
      while (k >= 0 && digits[static_cast<std::size_t>(k)] == '9') {
        digits[static_cast<std::size_t>(k)] = '0';
        --k;
      }
      if (k >= 0) {
        ++digits[static_cast<std::size_t>(k)];
      } else {
        // All seven were nines: 0.01F is stored as 0.0099999997..., so the digits become "1", e
        // goes from -2 to -1, and ".01" is printed.
        digits.resize(1);
        digits[0] = '1';
        ++e;
      }
    }
    dropTrailingZeros();
  }

  const int n = static_cast<int>(digits.size());
  const int lastPower = e - n;
  // Fixed form needs at most seven decimals: .0000001 stays fixed, while .01234567 has eight and
  // becomes 1.234567E-02.
  if (std::abs(lastPower) <= 7 && e <= 7) {
    if (e >= n) {
      text += digits;
      text.append(static_cast<std::size_t>(e - n), '0');
    } else if (e > 0) {
      text += digits.substr(0, static_cast<std::size_t>(e));
      text += '.';
      text += digits.substr(static_cast<std::size_t>(e));
    } else {
      text += '.';
      text.append(static_cast<std::size_t>(-e), '0');
      text += digits;
    }
    return text;
  }

  text += digits[0];
  if (n > 1) {
    text += '.';
    text += digits.substr(1);
  }
  const int shown = e - 1;
  text += 'E';
  text += shown < 0 ? '-' : '+';
  const int magnitude = std::abs(shown);
  if (magnitude < 10) text += '0';
  text += std::to_string(magnitude);
  return text;
}

}  // namespace torva

#include "console/ItemParser.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <vector>

namespace torva {

namespace {


constexpr char kBlank = ' ';

std::size_t skipBlanks(std::string_view line, std::size_t i) {
  while (i < line.size() && line[i] == kBlank) ++i;
  return i;
}

// Unsigned big integer, little-endian 32-bit limbs: just enough to scale an
// 18-digit number by a power of ten exactly and divide once.
class BigUnsigned {
 public:
  explicit BigUnsigned(std::uint64_t v = 0) {
    while (v != 0) {
      limbs_.push_back(static_cast<std::uint32_t>(v));
      v >>= 32;
    }
  }

  static BigUnsigned powerOfTen(int n) {
    BigUnsigned r(1);
    for (; n >= 9; n -= 9) r.multiplySmall(1000000000u);
    for (; n > 0; --n) r.multiplySmall(10u);
    return r;
  }

  void multiplySmall(std::uint32_t m) {
    std::uint64_t carry = 0;
    for (auto& limb : limbs_) {
      const std::uint64_t t = std::uint64_t{limb} * m + carry;
      limb = static_cast<std::uint32_t>(t);
      carry = t >> 32;
    }
    if (carry != 0) limbs_.push_back(static_cast<std::uint32_t>(carry));
    trim();
  }

  void multiply(const BigUnsigned& other) {
    std::vector<std::uint32_t> r(limbs_.size() + other.limbs_.size(), 0);
    for (std::size_t i = 0; i < limbs_.size(); ++i) {
      std::uint64_t carry = 0;
      for (std::size_t j = 0; j < other.limbs_.size(); ++j) {
        const std::uint64_t t = std::uint64_t{limbs_[i]} * other.limbs_[j] + r[i + j] + carry;
        r[i + j] = static_cast<std::uint32_t>(t);
        carry = t >> 32;
      }
      r[i + other.limbs_.size()] = static_cast<std::uint32_t>(carry);
    }
    limbs_ = std::move(r);
    trim();
  }

  void shiftLeft(int bits) {
    if (limbs_.empty() || bits <= 0) return;
    const std::size_t whole = static_cast<std::size_t>(bits) / 32;
    const int part = bits % 32;
    limbs_.insert(limbs_.begin(), whole, 0u);
    if (part != 0) {
      std::uint32_t carry = 0;
      for (std::size_t i = whole; i < limbs_.size(); ++i) {
        const std::uint32_t next = limbs_[i] >> (32 - part);
        limbs_[i] = (limbs_[i] << part) | carry;
        carry = next;
      }
      if (carry != 0) limbs_.push_back(carry);
    }
  }

  void shiftRightOne() {
    for (std::size_t i = 0; i < limbs_.size(); ++i) {
      const std::uint32_t high = i + 1 < limbs_.size() ? limbs_[i + 1] << 31 : 0u;
      limbs_[i] = (limbs_[i] >> 1) | high;
    }
    trim();
  }

  int bitLength() const {
    if (limbs_.empty()) return 0;
    std::uint32_t top = limbs_.back();
    int n = 0;
    while (top != 0) {
      ++n;
      top >>= 1;
    }
    return static_cast<int>((limbs_.size() - 1) * 32) + n;
  }

  bool isZero() const { return limbs_.empty(); }

  friend int compare(const BigUnsigned& a, const BigUnsigned& b) {
    if (a.limbs_.size() != b.limbs_.size()) return a.limbs_.size() < b.limbs_.size() ? -1 : 1;
    for (std::size_t i = a.limbs_.size(); i-- > 0;) {
      if (a.limbs_[i] != b.limbs_[i]) return a.limbs_[i] < b.limbs_[i] ? -1 : 1;
    }
    return 0;
  }

  // *this -= other; requires *this >= other.
  void subtract(const BigUnsigned& other) {
    std::int64_t borrow = 0;
    for (std::size_t i = 0; i < limbs_.size(); ++i) {
      std::int64_t t = std::int64_t{limbs_[i]} - borrow - (i < other.limbs_.size() ? std::int64_t{other.limbs_[i]} : 0);
      borrow = t < 0 ? 1 : 0;
      if (t < 0) t += std::int64_t{1} << 32;
      limbs_[i] = static_cast<std::uint32_t>(t);
    }
    trim();
  }

 private:
  void trim() {
    while (!limbs_.empty() && limbs_.back() == 0) limbs_.pop_back();
  }

  std::vector<std::uint32_t> limbs_;
};

// The magnitude significand × 10^power (significand non-zero, at most 18
// digits) as a double: the exact value is scaled to a 64-bit significand
// with one rounding to nearest-even, that is rounded to the 53 bits of a
// double, and the result scaled by its power of two. This is what a
// multiplication or division by an exact power of ten on a 64-bit-significand
// floating-point unit gives, followed by the store to double precision; the
// exact big-integer arithmetic extends it to every power of ten.
double scaleDecimal(std::uint64_t significand, int power) {
  BigUnsigned a(significand);
  BigUnsigned b(1);
  if (power >= 0) {
    a.multiply(BigUnsigned::powerOfTen(power));
  } else {
    b = BigUnsigned::powerOfTen(-power);
  }

  // Find s with 2^63 <= a * 2^s / b < 2^64.
  int s = 63 - (a.bitLength() - b.bitLength());
  auto scaledBelow = [&](int shift, int limitBits) {
    // a * 2^shift < b * 2^limitBits ?
    BigUnsigned left = a;
    BigUnsigned right = b;
    const int net = shift - limitBits;
    if (net >= 0) {
      left.shiftLeft(net);
    } else {
      right.shiftLeft(-net);
    }
    return compare(left, right) < 0;
  };
  while (scaledBelow(s, 63)) ++s;
  while (!scaledBelow(s, 64)) --s;

  // q = floor(a * 2^(s+1) / b) lies in [2^64, 2^65): 64 bits and the round bit.
  BigUnsigned numerator = a;
  BigUnsigned divisor = b;
  if (s + 1 >= 0) {
    numerator.shiftLeft(s + 1);
  } else {
    divisor.shiftLeft(-(s + 1));
  }
  divisor.shiftLeft(64);
  std::uint64_t high = 0;  // quotient bits 64..1
  bool roundBit = false;
  for (int bit = 64; bit >= 0; --bit) {
    const bool set = compare(numerator, divisor) >= 0;
    if (set) numerator.subtract(divisor);
    if (bit >= 1) {
      high = (high << 1) | (set ? 1u : 0u);
    } else {
      roundBit = set;
    }
    divisor.shiftRightOne();
  }
  const bool sticky = !numerator.isZero();

  std::uint64_t m = high;  // in [2^63, 2^64)
  if (roundBit && (sticky || (m & 1u) != 0)) {
    ++m;
    if (m == 0) {
      m = std::uint64_t{1} << 63;
      --s;
    }
  }

  // 64 bits to 53, nearest-even.
  std::uint64_t m53 = m >> 11;
  const std::uint64_t rest = m & 0x7FFu;
  if (rest > 0x400u || (rest == 0x400u && (m53 & 1u) != 0)) ++m53;
  return std::ldexp(static_cast<double>(m53), 11 - s);
}

// A finite double to the nearest single; false when it is too large for one.
bool toSingle(double d, float& out) {
  // Halfway between the largest single and 2^128: from here on the rounding
  // goes to infinity.
  constexpr double kSingleLimit = 0x1.ffffffp127;
  const double magnitude = std::fabs(d);
  if (!(magnitude < kSingleLimit)) return false;
  if (magnitude > FLT_MAX) {
    out = std::copysign(FLT_MAX, static_cast<float>(d < 0 ? -1 : 1));
    return true;
  }
  out = static_cast<float>(d);
  return true;
}

int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return 99;
}

// A whole number in base 16 or 8 at line[i] == '&'.
RealItem parseBasedNumber(std::string_view line, std::size_t i) {
  const std::size_t n = line.size();
  ++i;
  int base = 8;
  if (i < n && (line[i] == 'H' || line[i] == 'h')) {
    base = 16;
    ++i;
  } else if (i < n && (line[i] == 'O' || line[i] == 'o')) {
    ++i;
  }
  bool negative = false;
  if (i < n && (line[i] == '+' || line[i] == '-')) {
    negative = line[i] == '-';
    ++i;
  }
  // Unsigned arithmetic: digits past 32 bits wrap around.
  std::uint32_t accumulator = 0;
  while (i < n && digitValue(line[i]) < base) {
    accumulator = accumulator * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(digitValue(line[i]));
    ++i;
  }
  if (negative) accumulator = 0u - accumulator;
  std::int64_t value = static_cast<std::int32_t>(accumulator);

  RealItem item;
  const char suffix = i < n ? line[i] : '\0';
  if (suffix != '&' && value >= 32768 && value <= 65535) value -= 65536;
  if (suffix == '!' || suffix == '#' || suffix == '&') {
    ++i;
  } else if (suffix == '%') {
    ++i;
    if (value < -32768 || value > 32767) item.error = ErrorNumber::typeMismatch;
  }
  item.value = static_cast<float>(value);
  item.terminator = skipBlanks(line, i);
  return item;
}

// A decimal number at line[i] (a non-blank byte or the end of the line).
RealItem parseDecimalNumber(std::string_view line, std::size_t i) {
  const std::size_t n = line.size();
  auto skip = [&] { i = skipBlanks(line, i); };
  auto isDigit = [&] { return i < n && line[i] >= '0' && line[i] <= '9'; };

  bool negative = false;
  if (i < n && (line[i] == '+' || line[i] == '-')) {
    negative = line[i] == '-';
    ++i;
  }

  constexpr int kMaxDigits = 18;
  std::uint64_t significand = 0;   // the first 18 significant digits
  int kept = 0;                    // digits in significand
  std::int64_t integerDigits = 0;  // significant digits before the point
  std::int64_t fractionZeros = 0;  // zeros after the point before the first significant digit
  bool point = false;
  bool exponentLetter = false;
  for (;;) {
    skip();
    if (isDigit()) {
      const int d = line[i] - '0';
      if (kept == 0 && d == 0) {
        if (point) ++fractionZeros;
      } else {
        if (kept < kMaxDigits) {
          significand = significand * 10 + static_cast<std::uint64_t>(d);
          ++kept;
        }
        if (!point) ++integerDigits;
      }
      ++i;
    } else if (i < n && line[i] == '.' && !point) {
      point = true;
      ++i;
    } else {
      break;
    }
  }

  int exponent = 0;
  if (i < n && (line[i] == 'E' || line[i] == 'e' || line[i] == 'D' || line[i] == 'd')) {
    exponentLetter = true;
    ++i;
    skip();
    bool exponentNegative = false;
    if (i < n && (line[i] == '+' || line[i] == '-')) {
      exponentNegative = line[i] == '-';
      ++i;
    }
    for (;;) {
      skip();
      if (!isDigit()) break;
      exponent = std::min(exponent * 10 + (line[i] - '0'), 32767);
      ++i;
    }
    if (exponentNegative) exponent = -exponent;
  }
  skip();

  RealItem item;
  double value = 0;
  if (kept > 0) {
    // The value is 0.d1d2... × 10^(point position); the 18-digit whole
    // number, zero-filled, is scaled by 10^(point position - 18).
    for (int k = kept; k < kMaxDigits; ++k) significand *= 10;
    const std::int64_t pointPosition = integerDigits > 0 ? integerDigits : -fractionZeros;
    const std::int64_t power = std::clamp<std::int64_t>(pointPosition - kMaxDigits + exponent, -346, 314);
    value = scaleDecimal(significand, static_cast<int>(power));
  }
  float single = 0;
  if (!(value < DBL_MAX) || !toSingle(value, single)) {
    item.error = ErrorNumber::overflow;
    single = 0;
  }
  if (negative) single = -single;
  item.value = single == 0 ? 0.0f : single;

  const char suffix = i < n ? line[i] : '\0';
  const bool digitsAlone = !point && !exponentLetter;
  const double signedValue = negative ? -value : value;
  if (suffix == '!' || suffix == '#') {
    ++i;
  } else if (suffix == '%' || suffix == '&') {
    ++i;
    const double low = suffix == '%' ? -32768.0 : -2147483648.0;
    const double high = suffix == '%' ? 32767.0 : 2147483647.0;
    if (item.error == ErrorNumber::none && (!digitsAlone || signedValue < low || signedValue > high)) {
      item.error = ErrorNumber::typeMismatch;
    }
  }
  item.terminator = skipBlanks(line, i);
  return item;
}

}  // namespace

TextItem parseTextItem(std::string_view line, std::size_t position) {
  const std::size_t n = line.size();
  std::size_t i = skipBlanks(line, std::min(position, n));
  TextItem item;
  if (i < n && line[i] == '"') {
    const std::size_t begin = i + 1;
    std::size_t end = line.find('"', begin);
    if (end == std::string_view::npos) end = n;
    item.value = std::string(line.substr(begin, end - begin));
    i = end < n ? end + 1 : n;
  } else {
    std::size_t end = line.find(',', i);
    if (end == std::string_view::npos) end = n;
    std::size_t last = end;
    while (last > i && line[last - 1] == kBlank) --last;
    item.value = std::string(line.substr(i, last - i));
    i = end;
  }
  item.terminator = skipBlanks(line, i);
  return item;
}

RealItem parseRealItem(std::string_view line, std::size_t position) {
  const std::size_t i = skipBlanks(line, std::min(position, line.size()));
  if (i < line.size() && line[i] == '&') return parseBasedNumber(line, i);
  return parseDecimalNumber(line, i);
}

}  // namespace torva

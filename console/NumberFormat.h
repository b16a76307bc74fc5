#pragma once
// The print text of numbers: a sign place, then the digits, without the
// trailing blank that printNumber adds; reals with at most seven
// significant digits, in fixed or exponent form.

#include <cstdint>
#include <string>

namespace torva {

std::string formatNumber(std::int16_t value);
std::string formatNumber(float value);

}  // namespace torva

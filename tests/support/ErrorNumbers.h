#pragma once
// The tests check errors against the numbers of the error table ("53" is
// "File not found"), not against the names the code gives them.

#include <ostream>

#include "platform/interface/ErrorNumber.h"

namespace torva {

constexpr bool operator==(ErrorNumber error, int number) { return numberOf(error) == number; }

inline void PrintTo(ErrorNumber error, std::ostream* out) { *out << numberOf(error); }

}  // namespace torva

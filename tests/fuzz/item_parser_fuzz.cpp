// libFuzzer entry point for the item conversion: both parsers from every
// start position of the input, with the invariants every result must meet.
// Built from the source root with clang++ -std=c++20
// -fsanitize=fuzzer,address,undefined -I. and this file with console/ItemParser.cpp.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "console/ItemParser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  for (std::size_t position = 0; position <= size; ++position) {
    const torva::RealItem real = torva::parseRealItem(line, position);
    if (real.terminator < position || real.terminator > size) std::abort();
    const int error = torva::numberOf(real.error);
    if (error != 0 && error != 6 && error != 13) std::abort();
    if (error == 0 && !std::isfinite(real.value)) std::abort();
    if (real.terminator < size && line[real.terminator] == ' ') std::abort();

    const torva::TextItem text = torva::parseTextItem(line, position);
    if (text.terminator < position || text.terminator > size) std::abort();
    if (text.value.size() > size - position) std::abort();
    if (text.terminator < size && line[text.terminator] == ' ') std::abort();
  }
  return 0;
}

#pragma once
// The conversion of one item of a typed line into a text or a real value.
// The line input (Keyboard::inputLine) converts a line item by item with
// these and checks the terminators itself: a comma between items, the end
// of the line after the last one.

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/interface/ErrorNumber.h"

namespace torva {

struct TextItem {
  std::string value;
  // Index of the first non-blank byte after the item, or line.size() at the
  // end of the line.
  std::size_t terminator = 0;
};

struct RealItem {
  float value = 0;
  // Index of the first non-blank byte after the item, or line.size() at the
  // end of the line.
  std::size_t terminator = 0;
  // The error the conversion raised: "Overflow" or "Type mismatch".
  ErrorNumber error = ErrorNumber::none;
};

// Both start at `position` (at most line.size()); blanks before the item are
// skipped.
TextItem parseTextItem(std::string_view line, std::size_t position);
RealItem parseRealItem(std::string_view line, std::size_t position);

}  // namespace torva

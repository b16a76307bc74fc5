#pragma once
// The keys of a browser's KeyboardEvent.code, as USB HID usages: the code
// names a key by its place on the keyboard, whatever the layout, as the
// PC's scan codes did.

#include <cstdint>
#include <string_view>

namespace torva {

// The usage of a key code, or 0 for a code the PC map does not know.
std::uint16_t usageOfKeyCode(std::string_view code);

}  // namespace torva

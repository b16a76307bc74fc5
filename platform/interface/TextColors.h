#pragma once
// The sixteen colours of the PC (CGA) text palette: their numbers, as the
// attribute byte holds them, and how they look.

#include <array>
#include <cstdint>

namespace torva {

namespace color {
inline constexpr std::uint8_t black = 0;
inline constexpr std::uint8_t blue = 1;
inline constexpr std::uint8_t green = 2;
inline constexpr std::uint8_t cyan = 3;
inline constexpr std::uint8_t red = 4;
inline constexpr std::uint8_t magenta = 5;
inline constexpr std::uint8_t brown = 6;
inline constexpr std::uint8_t lightGrey = 7;
inline constexpr std::uint8_t darkGrey = 8;
inline constexpr std::uint8_t lightBlue = 9;
inline constexpr std::uint8_t lightGreen = 10;
inline constexpr std::uint8_t lightCyan = 11;
inline constexpr std::uint8_t lightRed = 12;
inline constexpr std::uint8_t lightMagenta = 13;
inline constexpr std::uint8_t yellow = 14;
inline constexpr std::uint8_t white = 15;
}  // namespace color

// Light grey on black: the attribute of a screen that nothing has coloured.
inline constexpr std::uint8_t kPlainAttribute = color::lightGrey;

// Each colour as 0xRRGGBB, the VGA's rendering of the palette.
inline constexpr std::array<std::uint32_t, 16> kTextPalette = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};

}  // namespace torva

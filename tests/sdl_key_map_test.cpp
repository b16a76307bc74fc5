// SDL's key events in the PC map's terms: its scancodes are the keys' HID
// usages, its Mode key is AltGr, and each of its modifier bits (left and
// right alike) becomes the map's own.

#include <gtest/gtest.h>

#include "platform/window/SdlKeyMap.h"

namespace torva {
namespace {

TEST(SdlKeyMapTest, ScancodesAreTheKeysUsages) {
  const struct {
    SDL_Scancode scancode;
    std::uint16_t usage;
  } cases[] = {
      {SDL_SCANCODE_A, hid::a},           {SDL_SCANCODE_Z, hid::z},           {SDL_SCANCODE_1, hid::digit1},
      {SDL_SCANCODE_0, hid::digit0},      {SDL_SCANCODE_RETURN, hid::enter}, {SDL_SCANCODE_F1, hid::f1},
      {SDL_SCANCODE_F12, hid::f12},       {SDL_SCANCODE_PAUSE, hid::pause},  {SDL_SCANCODE_DELETE, hid::deleteKey},
      {SDL_SCANCODE_KP_1, hid::kp1},      {SDL_SCANCODE_KP_0, hid::kp0},     {SDL_SCANCODE_KP_PERIOD, hid::kpPeriod},
      {SDL_SCANCODE_NONUSBACKSLASH, hid::nonUsBackslash},                    {SDL_SCANCODE_LCTRL, hid::leftCtrl},
      {SDL_SCANCODE_RGUI, hid::rightGui}, {SDL_SCANCODE_MODE, hid::rightAlt}, {SDL_SCANCODE_UNKNOWN, 0},
      // Beyond the keyboard page: no key of the PC's.
      {SDL_SCANCODE_AUDIONEXT, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(hidUsageOf(c.scancode), c.usage) << "scancode " << c.scancode;
}

TEST(SdlKeyMapTest, ModifierBitsOfEitherSide) {
  const struct {
    int sdl;
    PcModifiers pc;
  } cases[] = {
      {KMOD_NONE, pcmod::none},
      {KMOD_LSHIFT, pcmod::shift},
      {KMOD_RSHIFT, pcmod::shift},
      {KMOD_LCTRL | KMOD_RALT, pcmod::ctrl | pcmod::alt},
      {KMOD_RCTRL | KMOD_LALT | KMOD_LSHIFT, pcmod::ctrl | pcmod::alt | pcmod::shift},
      {KMOD_NUM | KMOD_CAPS, pcmod::numLock | pcmod::capsLock},
      {KMOD_MODE, pcmod::layoutShift},
      {KMOD_LGUI | KMOD_RGUI, pcmod::none},
  };
  for (const auto& c : cases) EXPECT_EQ(pcModifiersOf(static_cast<SDL_Keymod>(c.sdl)), c.pc) << "SDL modifiers 0x" << std::hex << c.sdl;
}

}  // namespace
}  // namespace torva

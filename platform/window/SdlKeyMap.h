#pragma once
// SDL's key events in the terms of the PC's key map (PcKeyMap): SDL's
// scancodes are the USB HID usages of the keys, and its modifier state
// becomes the map's own bits. Only SDL's headers are used here.

#include <SDL_keycode.h>
#include <SDL_scancode.h>

#include <cstdint>

#include "platform/pc/PcKeyMap.h"

namespace torva {

// The HID usage of an SDL scancode. SDL's Mode key (the layout's shift
// level, AltGr on X11) is the right Alt key it sits on.
std::uint16_t hidUsageOf(SDL_Scancode scancode);

// The PC map's modifier bits of SDL's modifier state.
PcModifiers pcModifiersOf(SDL_Keymod modifiers);

}  // namespace torva

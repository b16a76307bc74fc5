/*
 * Stateless translation of SDL key values, where 0 stands for a key without a usable usage.
 */
#include "platform/window/SdlKeyMap.h"

namespace torva {

std::uint16_t hidUsageOf(SDL_Scancode scancode) {
  // SDL numbers this key 257, past the 8-bit usages, so it is matched before the range check can
  // turn it into 0.
  if (scancode == SDL_SCANCODE_MODE) return hid::rightAlt;
  // Usages beyond the keyboard page's are keys the PC had not.
  if (scancode < 0 || scancode >= hid::kUsageCount) return 0;
  return static_cast<std::uint16_t>(scancode);
}

PcModifiers pcModifiersOf(SDL_Keymod modifiers) {
  PcModifiers bits = pcmod::none;
  // KMOD_SHIFT, KMOD_CTRL and KMOD_ALT each join a left and a right bit, so non-zero means either
  // side is held.
  if ((modifiers & KMOD_SHIFT) != 0) bits |= pcmod::shift;
  if ((modifiers & KMOD_CTRL) != 0) bits |= pcmod::ctrl;
  if ((modifiers & KMOD_ALT) != 0) bits |= pcmod::alt;
  if ((modifiers & KMOD_NUM) != 0) bits |= pcmod::numLock;
  if ((modifiers & KMOD_CAPS) != 0) bits |= pcmod::capsLock;
  if ((modifiers & KMOD_MODE) != 0) bits |= pcmod::layoutShift;
  return bits;
}

}  // namespace torva

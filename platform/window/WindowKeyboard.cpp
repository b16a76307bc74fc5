#include "platform/window/WindowKeyboard.h"

#include <utility>

namespace torva {

WindowKeyboard::WindowKeyboard(std::function<void()> bell) : bell_(std::move(bell)) {}

bool WindowKeyboard::handle(const SDL_Event& event) {
  switch (event.type) {
    case SDL_KEYDOWN:
      keyDown(event.key);
      return true;
    case SDL_KEYUP:
      if (event.key.keysym.scancode < SDL_NUM_SCANCODES) held_.reset(static_cast<std::size_t>(event.key.keysym.scancode));
      typing_.keyUp();
      return true;
    case SDL_TEXTINPUT:
      text(event.text.text);
      return true;
    default:
      return false;
  }
}

void WindowKeyboard::keyDown(const SDL_KeyboardEvent& key) {
  const SDL_Scancode scancode = key.keysym.scancode;
  const PcKey pc = typing_.keyDown(hidUsageOf(scancode), pcModifiersOf(static_cast<SDL_Keymod>(key.keysym.mod)));
  if (pc.kind != PcKey::Kind::modifier && scancode < SDL_NUM_SCANCODES) held_.set(static_cast<std::size_t>(scancode));
  switch (pc.kind) {
    case PcKey::Kind::press:
      // The key goes into the buffer before its key-down is counted, so a
      // pause that ends on the count finds the key there.
      if (!watchOnly_) buffer(pc.press);
      break;
    case PcKey::Kind::breakKey:
      markBreak();
      break;
    case PcKey::Kind::text:      // its character comes with the text input that follows
    case PcKey::Kind::modifier:  // Shift, Ctrl or Alt alone: only the key-down
    case PcKey::Kind::nothing:
      break;
  }
  countKeyDown();
}

void WindowKeyboard::text(const char* utf8) {
  for (const auto& code : typing_.textInput(utf8)) {
    if (watchOnly_) continue;  // the window types nothing then
    if (code) {
      buffer(KeyPress::character(*code));
    } else if (bell_) {
      bell_();
    }
  }
}

}  // namespace torva

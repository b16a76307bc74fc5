#include "platform/web/WebKeyboard.h"

#include "platform/web/BrowserKeyCodes.h"

namespace torva {

void WebKeyboard::keyDown(std::string_view code, PcModifiers modifiers) {
  const PcKey pc = typing_.keyDown(usageOfKeyCode(code), modifiers);
  switch (pc.kind) {
    case PcKey::Kind::press:
      // Into the buffer before the key-down is counted, so that a pause
      // ending on the count finds the key there.
      buffer(pc.press);
      break;
    case PcKey::Kind::breakKey: markBreak(); break;
    case PcKey::Kind::text:      // its character comes with the text the browser types
    case PcKey::Kind::modifier:  // Shift, Ctrl or Alt alone: only the key-down
    case PcKey::Kind::nothing: break;
  }
  countKeyDown();
}

void WebKeyboard::keyUp(std::string_view) { typing_.keyUp(); }

void WebKeyboard::text(const std::string& utf8) {
  for (const auto& code : typing_.textInput(utf8)) {
    if (code) {
      buffer(KeyPress::character(*code));
    } else if (bell_) {
      bell_();
    }
  }
}

}  // namespace torva

#include "platform/web/WebKeyboard.h"

#include "platform/web/BrowserKeyCodes.h"

namespace torva {

void WebKeyboard::keyDown(std::string_view code, PcModifiers modifiers) {
  const PcKey pc = typing_.keyDown(usageOfKeyCode(code), modifiers);
  switch (pc.kind) {
    case PcKey::Kind::press:
      // Into the buffer before the key-down is counted, so that a pause
      // ending on the count finds the key there.
      buffer_.push(pc.press);
      break;
    case PcKey::Kind::breakKey: break_ = true; break;
    case PcKey::Kind::text:      // its character comes with the text the browser types
    case PcKey::Kind::modifier:  // Shift, Ctrl or Alt alone: only the key-down
    case PcKey::Kind::nothing: break;
  }
  ++keyDowns_;
}

void WebKeyboard::keyUp(std::string_view) { typing_.keyUp(); }

void WebKeyboard::text(const std::string& utf8) {
  for (const auto& code : typing_.textInput(utf8)) {
    if (code) {
      buffer_.push(KeyPress::character(*code));
    } else if (bell_) {
      bell_();
    }
  }
}

void WebKeyboard::pressBreak() {
  // The button stands for Ctrl+Break: a key-down as well as the break.
  break_ = true;
  ++keyDowns_;
}

std::optional<KeyPress> WebKeyboard::takeKey() {
  takeIn();
  return buffer_.take();
}

bool WebKeyboard::keyWaiting() {
  takeIn();
  return buffer_.size() > 0;
}

void WebKeyboard::discardKeys() {
  takeIn();
  buffer_.clear();
}

std::uint64_t WebKeyboard::keyDownCount() {
  takeIn();
  return keyDowns_;
}

// Answers from what has been taken in, as the keyboard interface asks.
bool WebKeyboard::takeBreak() { return std::exchange(break_, false); }

}  // namespace torva

#pragma once
// The keyboard of the page, as a KeyInputDevice. The page's key events come
// in by their KeyboardEvent.code (BrowserKeyCodes) and give what the PC's
// keyboard gave for that key (PcKeyMap); characters come from the text the
// browser typed into the page's hidden input, as their code page 437 codes,
// so that layouts, dead keys and input methods work. Every key-down is
// counted (modifiers and a held key's repeats too), Ctrl+Pause and the
// page's Break button are the break, never buffered, and a character the
// PC set lacks is refused with the bell. The page has no standard input:
// its keyboard is always the console.

#include <bitset>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/pc/BufferedKeyboard.h"
#include "platform/pc/PcKeyMap.h"

namespace torva {

class WebKeyboard final : public BufferedKeyboard {
 public:
  // `bell` sounds the console bell; `takeIn` takes in the events the page
  // holds already (run first by the calls about keys).
  WebKeyboard(std::function<void()> bell, std::function<void()> takeIn)
      : bell_(std::move(bell)), takeIn_(std::move(takeIn)) {}

  std::string_view name() const override { return "page keyboard"; }

  // The page's events.
  void keyDown(std::string_view code, PcModifiers modifiers);
  void keyUp(std::string_view code);
  void text(const std::string& utf8);
  // The page's Break button stands for Ctrl+Break: a key-down as well as
  // the break.
  void pressBreak() { noteBreak(); }

 private:
  void takeIn() override {
    if (takeIn_) takeIn_();
  }

  std::function<void()> bell_;
  std::function<void()> takeIn_;
  PcTyping typing_;
};

}  // namespace torva

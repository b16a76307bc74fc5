#pragma once
// The events the page hands the module, in the order they happened.

#include <cstdint>
#include <string>

namespace torva {

struct PageEvent {
  // The numbers are the page script's (page/torva-page.js).
  enum class Kind : std::int32_t {
    none = 0,
    keyDown = 1,   // text: KeyboardEvent.code; a: the modifier bits (PcModifiers)
    keyUp = 2,     // text: KeyboardEvent.code
    text = 3,      // text: what the browser typed
    breakKey = 4,  // the page's Break button
    resize = 5,    // a, b: the canvas's size in device pixels
    close = 6,     // the page is going away
    audio = 7,     // the audio graph is ready or has failed
  };
  Kind kind = Kind::none;
  std::int32_t a = 0;
  std::int32_t b = 0;
  std::string text;
};

// The next event the page holds, or one of kind none.
PageEvent takePageEvent();

}  // namespace torva

#pragma once
// The keyboard of the window, as a KeyInputDevice. SDL's key events and text
// input come in through handle(): a key-down gives what the PC's keyboard gave
// for it (PcKeyMap, through SdlKeyMap), characters come from text input as their code page 437
// codes, every key-down is counted (modifiers, and the repeats of a held key,
// as the PC's keyboard sent them), and Ctrl+Break is marked and never
// buffered. A character the PC set lacks is refused with the bell.
//
// Console mode: the window's keys fill a buffer of kBufferSize key presses;
// when it is full further keys are dropped, as the PC's keyboard buffer
// drops them, and their key-downs still count.
//
// Watching only (standard input is a file or a pipe, whose bytes are the
// key presses then): the window only reports key-downs and the break, as a
// terminal does in that case.
//
// Main thread only, but noteBreakFromSignal, which a signal handler calls.

#include <SDL_events.h>

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/pc/BufferedKeyboard.h"
#include "platform/window/SdlKeyMap.h"

namespace torva {

class WindowKeyboard final : public BufferedKeyboard {
 public:
  // `bell` sounds the console bell.
  explicit WindowKeyboard(std::function<void()> bell);

  std::string_view name() const override { return "window keyboard"; }

  // The window types no keys, it only counts key-downs and takes the break
  // (before init).
  void watchOnly() { watchOnly_ = true; }
  // What the calls about keys run first, to take in the window's events
  // that have already arrived (the window's event source, serviced now).
  void setTakeIn(std::function<void()> takeIn) { takeIn_ = std::move(takeIn); }
  // Takes one of SDL's events; false when it is none of the keyboard's.
  bool handle(const SDL_Event& event);

  // Async-signal-safe: the break key arrived as a signal (SIGINT).
  void noteBreakFromSignal() noexcept { noteBreak(); }
  // Whether a key other than a modifier is held down now.
  bool keyHeld() const { return held_.any(); }

 private:
  void keyDown(const SDL_KeyboardEvent& key);
  void text(const char* utf8);
  void takeIn() override {
    if (takeIn_) takeIn_();
  }

  std::function<void()> bell_;
  bool watchOnly_ = false;
  std::function<void()> takeIn_;
  PcTyping typing_;
  std::bitset<SDL_NUM_SCANCODES> held_;
};

}  // namespace torva

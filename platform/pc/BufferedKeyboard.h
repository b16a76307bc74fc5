#pragma once
// What every machine's keyboard keeps as the PC's keyboard kept it: the
// buffer of key presses, the count of key-downs (modifiers and a held key's
// repeats too) and the mark of Ctrl+Break, which is never buffered. Each
// keyboard fills them from its own source; the calls about keys first take
// in what that source holds already (takeIn, which never waits), then
// answer from them.
//
// Main thread only, but noteBreak, which a signal handler may call: the
// count and the mark are lock-free atomics for it.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/interface/KeyInput.h"
#include "platform/pc/KeyBuffer.h"

namespace torva {

class BufferedKeyboard : public KeyInputDevice {
 public:
  static constexpr std::size_t kBufferSize = KeyBuffer::kCapacity;

  std::optional<KeyPress> takeKey() override {
    takeIn();
    return buffer_.take();
  }
  bool keyWaiting() override {
    takeIn();
    return buffer_.size() > 0;
  }
  void discardKeys() override {
    takeIn();
    buffer_.clear();
  }
  std::uint64_t keyDownCount() override {
    takeIn();
    return keyDowns_.load();
  }
  // This answers from what has been taken in and takes in nothing: a caller
  // that has just found no key waiting and asks it before it waits must not
  // find the next key taken in behind its back, where it would no longer
  // wake the wait. A break is taken in with the keys.
  bool takeBreak() override { return break_.exchange(false); }
  // A keyboard's keys never end; a redirected input's end is its own.
  bool inputEnded() override { return false; }

  // Key presses lost because the buffer was full.
  std::uint64_t droppedKeys() const { return buffer_.dropped(); }

 protected:
  // Takes in, without waiting, what the keyboard's source holds already.
  virtual void takeIn() = 0;

  // A key press for the buffer: kept, or dropped when the buffer is full.
  void buffer(KeyPress key) { buffer_.push(key); }
  void clearBuffer() { buffer_.clear(); }
  void countKeyDown() noexcept { keyDowns_.fetch_add(1); }
  // Ctrl+Break, without its key-down.
  void markBreak() noexcept { break_.store(true); }
  // Async-signal-safe: the break key arrived whole (a signal, a button),
  // its key-down with it.
  void noteBreak() noexcept {
    break_.store(true);
    keyDowns_.fetch_add(1);
  }

 private:
  KeyBuffer buffer_;
  std::atomic<std::uint64_t> keyDowns_{0};
  std::atomic<bool> break_{false};
  static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
  static_assert(std::atomic<bool>::is_always_lock_free);
};

}  // namespace torva

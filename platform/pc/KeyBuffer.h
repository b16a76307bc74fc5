#pragma once
// The keyboard buffer of the PC: 256 key presses in the order typed. A key
// that finds it full is dropped, as the PC's buffer dropped it; the drops
// are counted. Main thread only.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/interface/KeyInput.h"

namespace torva {

class KeyBuffer {
 public:
  static constexpr std::size_t kCapacity = 256;

  // False (and counted) when the buffer is full.
  bool push(KeyPress key) {
    if (size() >= kCapacity) {
      ++dropped_;
      return false;
    }
    keys_[head_ % kCapacity] = key;
    ++head_;
    return true;
  }
  std::optional<KeyPress> take() {
    if (size() == 0) return std::nullopt;
    return keys_[tail_++ % kCapacity];
  }
  void clear() { tail_ = head_; }
  std::size_t size() const { return head_ - tail_; }
  bool full() const { return size() >= kCapacity; }
  std::uint64_t dropped() const { return dropped_; }

 private:
  std::array<KeyPress, kCapacity> keys_{};
  std::size_t head_ = 0;  // keys put in so far
  std::size_t tail_ = 0;  // keys taken so far
  std::uint64_t dropped_ = 0;
};

}  // namespace torva

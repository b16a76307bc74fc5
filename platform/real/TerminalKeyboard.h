#pragma once
// The keyboard of a terminal, as a KeyInputDevice.
//
// A key thread waits (poll, never spinning) on the terminal, on standard
// input when that is the input source, and on a stop event. It decodes the
// terminal's bytes, puts key presses into a single-producer single-consumer
// ring that the main thread takes from, counts every key-down, marks
// Ctrl+Break, and notifies the Wakeup so that a waiting main thread looks
// again. Nothing is locked.
//
// Console mode (the terminal is standard input): the decoded keys are the
// key presses. When the ring is full (kBufferSize keys not taken) further
// keys are dropped, as the PC's keyboard buffer drops them; their key-downs
// still count and droppedKeys() tells how many were lost.
//
// Redirected mode (standard input is not the terminal): each byte of
// standard input is a character key. A LF that does not follow a CR ends a
// line as Enter does and is delivered as 13; a LF right after a CR is
// delivered as 10 (the line editor ignores it); a NUL byte is no character
// and is skipped. Standard input is read only as far as the ring has room,
// so no byte is ever lost; inputEnded() turns true once its end is reached
// and every byte taken. The terminal, when there is one, is watched for
// key-downs only (its keys go nowhere else), and its Ctrl+C is SIGINT:
// the signal handler calls noteBreakFromSignal().

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <thread>

#include "platform/KeyInput.h"
#include "platform/real/KeyDecoder.h"
#include "platform/real/Terminal.h"
#include "platform/real/Wakeup.h"

namespace torva {

class TerminalKeyboard : public KeyInputDevice {
 public:
  static constexpr std::size_t kBufferSize = 256;

  // The terminal must be initialised before this device and shut down after it.
  TerminalKeyboard(Terminal& terminal, Wakeup& wakeup);
  ~TerminalKeyboard() override;
  TerminalKeyboard(const TerminalKeyboard&) = delete;
  TerminalKeyboard& operator=(const TerminalKeyboard&) = delete;

  std::string_view name() const override { return "keyboard"; }
  // Starts the key thread. Throws std::system_error if it cannot.
  void init() override;
  // Stops and joins the key thread.
  void shutdown() override;

  std::optional<KeyPress> takeKey() override;
  bool keyWaiting() override;
  void discardKeys() override;
  std::uint64_t keyDownCount() override;
  bool takeBreak() override;
  bool inputEnded() override;

  // Async-signal-safe: the break key arrived as a signal (SIGINT).
  void noteBreakFromSignal() noexcept;
  // Whether standard input is the source of the key presses.
  bool redirected() const { return redirected_; }
  // Key presses lost because the ring was full.
  std::uint64_t droppedKeys() const { return dropped_.load(std::memory_order_relaxed); }

 private:
  void run(std::string early);
  void dispatch(const std::vector<KeyEvent>& events);
  bool push(KeyPress key);
  std::size_t room() const;
  void pushStdinBytes(const char* bytes, std::size_t length);
  void tookKeys();

  Terminal& terminal_;
  Wakeup& wakeup_;
  bool redirected_ = false;
  int stopFd_ = -1;
  int roomFd_ = -1;  // tells a key thread waiting for room that keys were taken
  std::thread thread_;

  std::array<KeyPress, kBufferSize> ring_{};
  std::atomic<std::uint32_t> head_{0};  // written by the key thread
  std::atomic<std::uint32_t> tail_{0};  // written by the main thread
  std::atomic<bool> waitingForRoom_{false};
  std::atomic<std::uint64_t> keyDowns_{0};
  std::atomic<bool> break_{false};
  std::atomic<bool> ended_{false};
  std::atomic<std::uint64_t> dropped_{0};
  bool afterCr_ = false;  // key thread only

  static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
  static_assert(std::atomic<bool>::is_always_lock_free);
};

}  // namespace torva

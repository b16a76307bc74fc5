#pragma once
// The keyboard of a terminal, as a KeyInputDevice, read on the main thread.
//
// The terminal is a source of the event loop: the program's waits read it
// when the poll says so, and every question about keys (is one waiting,
// take one, how many key-downs) first takes in what has already arrived,
// without waiting. The terminal's bytes are decoded into key presses for a
// buffer of kBufferSize keys; every key-down is counted and Ctrl+Break is
// marked.
//
// When the terminal is standard input, the decoded keys are the key
// presses. When the buffer is full (kBufferSize keys not taken) further
// keys are dropped, as the PC's keyboard buffer drops them; their key-downs
// still count and droppedKeys() tells how many were lost.
//
// When standard input is redirected, the terminal (reached by its name) is
// only watched: its keys are counted as key-downs and go nowhere else, and
// its Ctrl+C is SIGINT, whose handler calls noteBreakFromSignal(). The key
// presses come from standard input then (StandardInputKeys).
//
// A terminal that hangs up (its read ends or fails, or the poll reports a
// hang-up) is not read again, and the hang-up handler runs once: the
// terminal is gone, whatever became of SIGHUP.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/posix/EventLoop.h"
#include "platform/pc/BufferedKeyboard.h"
#include "platform/terminal/KeyDecoder.h"
#include "platform/terminal/Terminal.h"

namespace torva {

class TerminalKeyboard : public BufferedKeyboard {
 public:
  using HangUpHandler = std::function<void()>;

  // The terminal must be initialised before this device and shut down after
  // it. `onHangUp` runs on the main thread when the terminal hangs up.
  TerminalKeyboard(Terminal& terminal, EventLoop& loop, HangUpHandler onHangUp = {});
  ~TerminalKeyboard() override;
  TerminalKeyboard(const TerminalKeyboard&) = delete;
  TerminalKeyboard& operator=(const TerminalKeyboard&) = delete;

  std::string_view name() const override { return "keyboard"; }
  // Joins the loop. The terminal's answers to its queries come with the
  // keys and go to the terminal.
  void init() override;
  // Leaves the loop.
  void shutdown() override;

  // Async-signal-safe: the break key arrived as a signal (SIGINT); it
  // wakes the wait.
  void noteBreakFromSignal() noexcept;
  // Whether the terminal is only watched for key-downs (standard input is
  // redirected).
  bool watchOnly() const { return watchOnly_; }
  // Whether the terminal has hung up.
  bool hungUp() const { return hungUp_; }

 private:
  // The terminal's bytes, with the decoder's timeout for a lone Esc.
  class TerminalSource final : public EventSource {
   public:
    explicit TerminalSource(TerminalKeyboard& owner) : owner_(owner) {}
    int descriptor() const override { return owner_.terminalFd_; }
    PitTime deadline() const override { return owner_.decoder_.flushDeadline(); }
    void service(short revents, PitTime now) override { owner_.readTerminal(revents, now); }

   private:
    TerminalKeyboard& owner_;
  };

  void takeIn() override;
  void readTerminal(short revents, PitTime now);
  void hangUp();
  void dispatch();

  Terminal& terminal_;
  EventLoop& loop_;
  HangUpHandler onHangUp_;
  TerminalSource terminalSource_{*this};
  bool started_ = false;
  bool watchOnly_ = false;
  int terminalFd_ = -1;
  bool hungUp_ = false;

  KeyDecoder decoder_;
  std::vector<KeyEvent> events_;
};

}  // namespace torva

#pragma once
// A redirected standard input as the keyboard, for every front end: each
// byte is a character key. A LF that does not follow a CR ends a line as
// Enter does and is delivered as 13; a LF right after a CR is delivered as
// 10 (the line editor ignores it); a NUL byte is no character and is
// skipped. The input is read in blocks into a read-ahead that refills the
// key buffer as keys are taken, so no byte is ever lost; inputEnded() turns
// true once its end is reached and every byte taken.
//
// Key-downs and the break come from the front end's own keyboard, which
// meanwhile only watches its terminal or its window: the bytes of a file
// are no key-downs, and the terminal's Ctrl+C (a signal then) or the
// window's Ctrl+Break still breaks.
//
// The input is a source of the event loop, watched while the read-ahead is
// empty. Main thread only.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/interface/KeyInput.h"
#include "platform/pc/KeyBuffer.h"
#include "platform/posix/EventLoop.h"

namespace torva {

class StandardInputKeys final : public KeyInputDevice {
 public:
  // What one read of the input may take.
  static constexpr std::size_t kReadAhead = 64 * 1024;

  // `fd`: standard input. `watched`: the front end's keyboard, asked only
  // for its key-downs and its break.
  StandardInputKeys(int fd, EventLoop& loop, KeyInputDevice& watched);
  ~StandardInputKeys() override;
  StandardInputKeys(const StandardInputKeys&) = delete;
  StandardInputKeys& operator=(const StandardInputKeys&) = delete;

  std::string_view name() const override { return "standard input"; }
  // Joins the loop.
  void init() override;
  // Leaves the loop.
  void shutdown() override;

  std::optional<KeyPress> takeKey() override;
  bool keyWaiting() override;
  void discardKeys() override;
  std::uint64_t keyDownCount() override { return watched_.keyDownCount(); }
  bool takeBreak() override { return watched_.takeBreak(); }
  bool inputEnded() override;

 private:
  class InputSource final : public EventSource {
   public:
    explicit InputSource(StandardInputKeys& owner) : owner_(owner) {}
    int descriptor() const override;
    void service(short revents, PitTime) override { owner_.read(revents); }

   private:
    StandardInputKeys& owner_;
  };

  void takeIn();
  void read(short revents);
  void refill();
  bool readAheadEmpty() const { return from_ == to_; }

  int fd_;
  EventLoop& loop_;
  KeyInputDevice& watched_;
  InputSource source_{*this};
  bool started_ = false;
  bool open_ = false;
  bool ended_ = false;
  bool afterCr_ = false;
  KeyBuffer buffer_;
  std::vector<char> readAhead_;
  std::size_t from_ = 0;
  std::size_t to_ = 0;
};

}  // namespace torva

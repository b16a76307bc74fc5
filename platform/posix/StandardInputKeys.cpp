#include "platform/posix/StandardInputKeys.h"

#include <unistd.h>

#include <cerrno>

namespace torva {

StandardInputKeys::StandardInputKeys(int fd, EventLoop& loop, KeyInputDevice& watched)
    : fd_(fd), loop_(loop), watched_(watched) {}

StandardInputKeys::~StandardInputKeys() { shutdown(); }

void StandardInputKeys::init() {
  if (started_) return;
  open_ = true;
  ended_ = afterCr_ = false;
  buffer_.clear();
  readAhead_.resize(kReadAhead);
  from_ = to_ = 0;
  loop_.add(source_);
  started_ = true;
}

void StandardInputKeys::shutdown() {
  if (!started_) return;
  loop_.remove(source_);
  started_ = false;
}

int StandardInputKeys::InputSource::descriptor() const {
  return owner_.open_ && owner_.readAheadEmpty() ? owner_.fd_ : -1;
}

void StandardInputKeys::read(short revents) {
  if (open_ && readAheadEmpty() && revents != 0) {
    const ssize_t got = ::read(fd_, readAhead_.data(), readAhead_.size());
    if (got > 0) {
      from_ = 0;
      to_ = static_cast<std::size_t>(got);
    } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
      // The end of the input, or an input that cannot be read: no more bytes.
      open_ = false;
      ended_ = true;
    }
  }
  refill();
}

void StandardInputKeys::refill() {
  while (!buffer_.full() && from_ < to_) {
    const auto b = static_cast<std::uint8_t>(readAhead_[from_++]);
    std::uint8_t code = b;
    if (b == 10 && !afterCr_) code = 13;
    afterCr_ = b == 13;
    if (code != 0) buffer_.push(KeyPress::character(code));
  }
}

// The input is looked at only when the buffer has run dry: its bytes keep
// their order whenever they are read.
void StandardInputKeys::takeIn() {
  if (started_ && buffer_.size() == 0) EventLoop::serviceNow(source_);
}

std::optional<KeyPress> StandardInputKeys::takeKey() {
  takeIn();
  const std::optional<KeyPress> key = buffer_.take();
  if (key) refill();
  return key;
}

bool StandardInputKeys::keyWaiting() {
  takeIn();
  return buffer_.size() > 0;
}

void StandardInputKeys::discardKeys() {
  takeIn();
  buffer_.clear();
  refill();
}

// Answers from what has been read, and reads nothing: a caller that has
// just found no key waiting and asks before it waits must not find the
// next bytes taken in behind its back, where they would no longer wake the
// wait.
bool StandardInputKeys::inputEnded() { return ended_ && buffer_.size() == 0 && readAheadEmpty(); }

}  // namespace torva

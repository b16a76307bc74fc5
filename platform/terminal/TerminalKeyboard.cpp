#include "platform/terminal/TerminalKeyboard.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace torva {
namespace {

// What one look at the terminal takes at most, so that a flood of input
// cannot hold the program in its reading.
constexpr std::size_t kTerminalTake = 64 * 1024;

// What a poll reports for `fd` now, without waiting.
short waitingNow(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0 ? p.revents : 0;
}

}  // namespace

TerminalKeyboard::TerminalKeyboard(Terminal& terminal, EventLoop& loop, HangUpHandler onHangUp)
    : terminal_(terminal), loop_(loop), onHangUp_(std::move(onHangUp)) {}

TerminalKeyboard::~TerminalKeyboard() { shutdown(); }

void TerminalKeyboard::init() {
  if (started_) return;
  redirected_ = terminal_.mode() != Terminal::Mode::keys;
  terminalFd_ = terminal_.fd();
  inputFd_ = redirected_ ? terminal_.stdinFd() : -1;
  inputOpen_ = redirected_;
  ended_ = hungUp_ = afterCr_ = false;
  buffer_.clear();
  readAhead_.resize(redirected_ ? kReadAhead : 0);
  readAheadFrom_ = readAheadTo_ = 0;
  decoder_ = KeyDecoder(terminal_.decoderConfig());
  if (terminalFd_ >= 0) loop_.add(terminalSource_);
  if (redirected_) loop_.add(inputSource_);
  started_ = true;
}

void TerminalKeyboard::shutdown() {
  if (!started_) return;
  loop_.remove(terminalSource_);
  loop_.remove(inputSource_);
  started_ = false;
}

int TerminalKeyboard::InputSource::descriptor() const {
  return owner_.inputOpen_ && owner_.readAheadFrom_ == owner_.readAheadTo_ ? owner_.inputFd_ : -1;
}

void TerminalKeyboard::dispatch() {
  for (const KeyEvent& e : events_) {
    switch (e.kind) {
      case KeyEvent::Kind::key:
        // The key goes into the buffer before its key-down is counted, so a
        // pause that ends on the count finds the key there.
        if (!redirected_) buffer_.push(e.key);
        keyDowns_.fetch_add(1);
        break;
      case KeyEvent::Kind::keyDown:
        keyDowns_.fetch_add(1);
        break;
      case KeyEvent::Kind::ctrlBreak:
        break_.store(true);
        keyDowns_.fetch_add(1);
        break;
      case KeyEvent::Kind::kittyFlags:
      case KeyEvent::Kind::deviceAttributes:
      case KeyEvent::Kind::cursorStyle:
      case KeyEvent::Kind::cursorColour:
        terminal_.takeReply(e);  // answers to the terminal's queries: no keys
        break;
    }
  }
  events_.clear();
}

// The terminal's reads never wait (its modes say so): a read that finds
// nothing returns 0, which is the end only when the poll saw a hang-up.
void TerminalKeyboard::readTerminal(short revents, PitTime now) {
  events_.clear();
  std::size_t taken = 0;
  while (terminalFd_ >= 0 && revents != 0) {
    if (!(revents & POLLIN)) {
      hangUp();  // POLLHUP, POLLERR or POLLNVAL with nothing to read
      break;
    }
    char buffer[4096];
    const ssize_t got = ::read(terminalFd_, buffer, sizeof buffer);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) break;
    if (got < 0 || (got == 0 && (revents & POLLHUP))) {
      hangUp();  // EIO, or the end of a terminal that has gone
      break;
    }
    if (got == 0) break;
    decoder_.feed(std::string_view(buffer, static_cast<std::size_t>(got)), now, events_);
    taken += static_cast<std::size_t>(got);
    // Everything that has already arrived, as far as one look goes.
    if (taken >= kTerminalTake) break;
    revents = waitingNow(terminalFd_);
  }
  decoder_.flush(now, events_);
  dispatch();
}

void TerminalKeyboard::hangUp() {
  terminalFd_ = -1;
  decoder_.reset();
  if (hungUp_) return;
  hungUp_ = true;
  if (onHangUp_) onHangUp_();
}

void TerminalKeyboard::readInput(short revents) {
  if (inputOpen_ && readAheadFrom_ == readAheadTo_ && revents != 0) {
    const ssize_t got = ::read(inputFd_, readAhead_.data(), readAhead_.size());
    if (got > 0) {
      readAheadFrom_ = 0;
      readAheadTo_ = static_cast<std::size_t>(got);
    } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
      // The end of the input, or an input that cannot be read: no more bytes.
      inputOpen_ = false;
      ended_ = true;
    }
  }
  refill();
}

void TerminalKeyboard::refill() {
  while (!buffer_.full() && readAheadFrom_ < readAheadTo_) {
    const auto b = static_cast<std::uint8_t>(readAhead_[readAheadFrom_++]);
    std::uint8_t code = b;
    if (b == 10 && !afterCr_) code = 13;
    afterCr_ = b == 13;
    if (code != 0) buffer_.push(KeyPress::character(code));
  }
}

// What has arrived goes into the buffer first. A redirected input is looked
// at only when the buffer has run dry: its bytes keep their order whenever
// they are read.
void TerminalKeyboard::takeIn() {
  if (!started_) return;
  if (!redirected_) {
    EventLoop::serviceNow(terminalSource_);
  } else if (buffer_.size() == 0) {
    EventLoop::serviceNow(inputSource_);
  }
}

std::optional<KeyPress> TerminalKeyboard::takeKey() {
  takeIn();
  const std::optional<KeyPress> key = buffer_.take();
  if (key) refill();
  return key;
}

bool TerminalKeyboard::keyWaiting() {
  takeIn();
  return buffer_.size() > 0;
}

void TerminalKeyboard::discardKeys() {
  takeIn();
  buffer_.clear();
  refill();
}

std::uint64_t TerminalKeyboard::keyDownCount() {
  if (started_ && terminalFd_ >= 0) EventLoop::serviceNow(terminalSource_);
  return keyDowns_.load();
}

// These two answer from what has been taken in and read nothing: a caller
// that has just found no key waiting and asks them before it waits must not
// find the next key already taken from the terminal, where it would no
// longer wake the wait. A break or the end is taken in with the keys.
bool TerminalKeyboard::takeBreak() { return break_.exchange(false); }

bool TerminalKeyboard::inputEnded() {
  return redirected_ && ended_ && buffer_.size() == 0 && readAheadFrom_ == readAheadTo_;
}

void TerminalKeyboard::noteBreakFromSignal() noexcept {
  break_.store(true);
  keyDowns_.fetch_add(1);
  loop_.wake();
}

}  // namespace torva

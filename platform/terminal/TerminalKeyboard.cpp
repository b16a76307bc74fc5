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
  watchOnly_ = terminal_.mode() != Terminal::Mode::keys;
  terminalFd_ = terminal_.fd();
  hungUp_ = false;
  clearBuffer();
  decoder_ = KeyDecoder(terminal_.decoderConfig());
  if (terminalFd_ >= 0) loop_.add(terminalSource_);
  started_ = true;
}

void TerminalKeyboard::shutdown() {
  if (!started_) return;
  loop_.remove(terminalSource_);
  started_ = false;
}

void TerminalKeyboard::dispatch() {
  for (const KeyEvent& e : events_) {
    switch (e.kind) {
      case KeyEvent::Kind::key:
        // The key goes into the buffer before its key-down is counted, so a
        // pause that ends on the count finds the key there.
        if (!watchOnly_) buffer(e.key);
        countKeyDown();
        break;
      case KeyEvent::Kind::keyDown:
        countKeyDown();
        break;
      case KeyEvent::Kind::ctrlBreak:
        noteBreak();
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

// What has arrived goes into the buffer first.
void TerminalKeyboard::takeIn() {
  if (started_) EventLoop::serviceNow(terminalSource_);
}

void TerminalKeyboard::noteBreakFromSignal() noexcept {
  noteBreak();
  loop_.wake();
}

}  // namespace torva

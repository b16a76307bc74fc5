/*
 * Moves key presses from a terminal, or a redirected standard input, to the thread that consumes
 * them. init() starts run() on its own thread, which polls, decodes and passes events to
 * dispatch() and raw input bytes to pushStdinBytes(); both store keys through push(). takeKey()
 * and discardKeys() free slots at the other end and, through tookKeys(), wake a run() that stopped
 * reading for lack of room. While the thread runs each ring index has one writer, and the ordering
 * on head_ and tail_ is what hands slots across.
 */
#include "platform/real/TerminalKeyboard.h"

#include "platform/real/Signals.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <system_error>
#include <vector>

#include "platform/real/SystemClock.h"

namespace torva {
namespace {

PitTime monotonicNow() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return SystemClock::pitFromTimespec(t);
}

void signalFd(int fd) noexcept {
  const std::uint64_t one = 1;
  while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

// One read takes the whole count, so several signals collapse into one wake-up.
void drainFd(int fd) noexcept {
  std::uint64_t count = 0;
  while (::read(fd, &count, sizeof count) < 0 && errno == EINTR) {
  }
}

}  // namespace

TerminalKeyboard::TerminalKeyboard(Terminal& terminal, Wakeup& wakeup)
    : terminal_(terminal), wakeup_(wakeup) {}

TerminalKeyboard::~TerminalKeyboard() { shutdown(); }

void TerminalKeyboard::init() {
  if (thread_.joinable()) return;
  redirected_ = terminal_.mode() != Terminal::Mode::keys;
  // No key thread runs yet, so these resets cannot race with it.
  head_ = tail_ = 0;
  ended_ = false;
  afterCr_ = false;
  stopFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  roomFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (stopFd_ < 0 || roomFd_ < 0) {
    // Saved first, because close() may change errno.
    const int error = errno;
    if (stopFd_ >= 0) ::close(stopFd_);
    if (roomFd_ >= 0) ::close(roomFd_);
    stopFd_ = roomFd_ = -1;
    throw std::system_error(error, std::generic_category(), "eventfd");
  }
  thread_ = std::thread(&TerminalKeyboard::run, this, terminal_.takeEarlyInput());
}

void TerminalKeyboard::shutdown() {
  if (!thread_.joinable()) return;
  signalFd(stopFd_);
  // Joined before the descriptors are closed, since run() still polls them until it returns.
  thread_.join();
  ::close(stopFd_);
  ::close(roomFd_);
  stopFd_ = roomFd_ = -1;
}

std::size_t TerminalKeyboard::room() const {
  // Unsigned subtraction survives wrap-around: head 3 and tail 4294967295 give 4 keys held and 252
  // free.
  return kBufferSize - (head_.load(std::memory_order_relaxed) - tail_.load(std::memory_order_seq_cst));
}

bool TerminalKeyboard::push(KeyPress key) {
  const std::uint32_t head = head_.load(std::memory_order_relaxed);
  // The acquire ensures takeKey() has finished copying a slot before it is overwritten.
  if (head - tail_.load(std::memory_order_acquire) >= kBufferSize) {
    dropped_.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  ring_[head % kBufferSize] = key;
  head_.store(head + 1, std::memory_order_release);
  return true;
}

void TerminalKeyboard::dispatch(const std::vector<KeyEvent>& events) {
  bool any = false;
  for (const KeyEvent& e : events) {
    switch (e.kind) {
      case KeyEvent::Kind::key:
        // The key goes into the buffer before its key-down is counted, so a
        // pause that ends on the count finds the key there.
        if (!redirected_) push(e.key);
        keyDowns_.fetch_add(1, std::memory_order_seq_cst);
        any = true;
        break;
      case KeyEvent::Kind::keyDown:
        keyDowns_.fetch_add(1, std::memory_order_seq_cst);
        any = true;
        break;
      case KeyEvent::Kind::ctrlBreak:
        // Set before the count rises, so a waiter that sees the new count also finds the break.
        break_.store(true, std::memory_order_seq_cst);
        keyDowns_.fetch_add(1, std::memory_order_seq_cst);
        any = true;
        break;
      case KeyEvent::Kind::kittyFlags:
      case KeyEvent::Kind::deviceAttributes:
        break;  // answers to the terminal's queries: no keys
    }
  }
  if (any) wakeup_.notify();
}

void TerminalKeyboard::pushStdinBytes(const char* bytes, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    const auto b = static_cast<std::uint8_t>(bytes[i]);
    std::uint8_t code = b;
    if (b == 10 && !afterCr_) code = 13;
    // Tests the raw byte, not the translated code, so 10 10 gives 13 13 while 13 10 gives 13 10.
    // Being a member, it also pairs a CR and LF split between two reads.
    afterCr_ = b == 13;
    if (code != 0) push(KeyPress::character(code));
  }
}

void TerminalKeyboard::run(std::string early) {
  // The signals belong to the main thread, whose waits they must wake.
  blockSignalsInThisThread();
  KeyDecoder decoder(terminal_.decoderConfig());
  std::vector<KeyEvent> events;
  int terminalFd = terminal_.fd();
  const int inputFd = terminal_.stdinFd();
  bool inputOpen = redirected_;
  char buffer[4096];

  if (!early.empty()) {
    decoder.feed(early, monotonicNow(), events);
    dispatch(events);
  }

  for (;;) {
    pollfd fds[4];
    nfds_t n = 0;
    fds[n++] = {stopFd_, POLLIN, 0};
    int terminalAt = -1, inputAt = -1, roomAt = -1;
    if (terminalFd >= 0) {
      terminalAt = static_cast<int>(n);
      fds[n++] = {terminalFd, POLLIN, 0};
    }
    // With the ring full, standard input is left out of the poll; its unread bytes would make
    // every poll return at once.
    if (inputOpen) {
      if (room() == 0) {
        // Ask the main thread to tell when it takes a key, then look again
        // in case it took one meanwhile.
        waitingForRoom_.store(true, std::memory_order_seq_cst);
      }
      if (room() > 0) {
        inputAt = static_cast<int>(n);
        fds[n++] = {inputFd, POLLIN, 0};
      } else {
        roomAt = static_cast<int>(n);
        fds[n++] = {roomFd_, POLLIN, 0};
      }
    }
    int timeout = -1;
    const PitTime deadline = decoder.flushDeadline();
    if (deadline != kForever) {
      const PitTime left = std::max<PitTime>(0, deadline - monotonicNow());
      // Rounded up to whole milliseconds: a remainder under 1 ms waits 1, not 0, which would spin
      // until the deadline.
      timeout = static_cast<int>((left * 1000 + kPitClockHz - 1) / kPitClockHz);
    }
    const int r = ::poll(fds, n, timeout);
    if (r < 0 && errno != EINTR) break;
    if (r < 0) continue;
    if (fds[0].revents != 0) break;
    if (roomAt >= 0 && fds[roomAt].revents != 0) drainFd(roomFd_);

    events.clear();
    // Any event bit counts, as a hangup can come without POLLIN; the read then tells which it was.
    if (terminalAt >= 0 && fds[terminalAt].revents != 0) {
      const ssize_t got = ::read(terminalFd, buffer, sizeof buffer);
      if (got > 0) {
        decoder.feed(std::string_view(buffer, static_cast<std::size_t>(got)), monotonicNow(), events);
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        terminalFd = -1;  // the terminal hung up: no more keys from it
        decoder.reset();
      }
    }
    decoder.flush(monotonicNow(), events);
    dispatch(events);

    if (inputAt >= 0 && fds[inputAt].revents != 0) {
      // Each byte yields at most one key and only this thread adds keys, so push() cannot find the
      // ring full here.
      const std::size_t want = std::min(room(), sizeof buffer);
      const ssize_t got = ::read(inputFd, buffer, want);
      if (got > 0) {
        pushStdinBytes(buffer, static_cast<std::size_t>(got));
        wakeup_.notify();
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        // The end of the input, or an input that cannot be read: no more bytes.
        inputOpen = false;
        ended_.store(true, std::memory_order_release);
        wakeup_.notify();
      }
    }
  }
}

void TerminalKeyboard::tookKeys() {
  // The plain load keeps the usual case cheap; the exchange lets one request cause one signal.
  if (waitingForRoom_.load(std::memory_order_seq_cst) &&
      waitingForRoom_.exchange(false, std::memory_order_seq_cst)) {
    signalFd(roomFd_);
  }
}

std::optional<KeyPress> TerminalKeyboard::takeKey() {
  const std::uint32_t tail = tail_.load(std::memory_order_relaxed);
  if (head_.load(std::memory_order_acquire) == tail) return std::nullopt;
  const KeyPress key = ring_[tail % kBufferSize];
  // Stored after the copy, which gives the slot up. Sequential consistency with waitingForRoom_
  // means either tookKeys() sees the request or run() sees the new tail, so no wake-up is lost.
  tail_.store(tail + 1, std::memory_order_seq_cst);
  tookKeys();
  return key;
}

bool TerminalKeyboard::keyWaiting() {
  return head_.load(std::memory_order_acquire) != tail_.load(std::memory_order_relaxed);
}

void TerminalKeyboard::discardKeys() {
  // Keys pushed after this load of head_ stay in the ring.
  tail_.store(head_.load(std::memory_order_acquire), std::memory_order_seq_cst);
  tookKeys();
}

std::uint64_t TerminalKeyboard::keyDownCount() { return keyDowns_.load(std::memory_order_seq_cst); }

bool TerminalKeyboard::takeBreak() { return break_.exchange(false, std::memory_order_seq_cst); }

bool TerminalKeyboard::inputEnded() {
  // ended_ is read before the ring: once it is seen true, the last keys are already visible to
  // keyWaiting().
  return redirected_ && ended_.load(std::memory_order_acquire) && !keyWaiting();
}

void TerminalKeyboard::noteBreakFromSignal() noexcept {
  break_.store(true, std::memory_order_seq_cst);
  keyDowns_.fetch_add(1, std::memory_order_seq_cst);
  wakeup_.notify();
}

}  // namespace torva

#include "platform/terminal/Terminal.h"

#include "platform/posix/SignalSafeWrite.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <time.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace torva {
namespace {

constexpr char kKittyPush[] = "\x1b[>31u";
constexpr char kKittyPop[] = "\x1b[<u";
constexpr char kKittyQuery[] = "\x1b[?u\x1b[c";
constexpr char kDeviceAttributesQuery[] = "\x1b[c";
static_assert(Terminal::kKittyFlags == 31, "kKittyPush spells the flags out");

// What the signal-time functions work from, prepared in advance so that they
// only call write(2), tcsetattr and tcgetpgrp.
//
// A leave string that changes is kept twice: the main thread fills the copy
// not in use and then switches `current`, so a handler always finds one
// whole string. A handler counts itself in `readers` while it writes; an
// update that finds one there is dropped, so the copy it reads is never
// overwritten (the handler may run on another thread).
struct LeaveEntry {
  int fd = -1;
  std::atomic<int> current{0};
  std::atomic<int> readers{0};
  std::size_t leaveLength[2] = {};
  std::size_t enterLength = 0;
  char leave[2][160] = {};
  char enter[160] = {};
};

enum : int { kInactive = 0, kActive = 1, kSuspended = 2 };

struct Emergency {
  std::atomic<int> state{kInactive};
  int fd = -1;
  int writeFd = -1;
  bool kitty = false;
  termios saved{};
  termios running{};
  std::atomic<int> leaveCount{0};
  LeaveEntry leave[4];
};

Emergency terminalState;  // what the signal-time functions work from
static_assert(std::atomic<int>::is_always_lock_free);

std::int64_t elapsedMs(const timespec& since) noexcept {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return (static_cast<std::int64_t>(now.tv_sec) - since.tv_sec) * 1000 + (now.tv_nsec - since.tv_nsec) / 1000000;
}

// Recognises the device attributes answer, CSI ? digits and ; then c, one
// byte at a time; true at its last byte.
class AnswerMatcher {
 public:
  bool step(char b) noexcept {
    if (b == '\x1b') {
      state_ = 1;
      return false;
    }
    switch (state_) {
      case 1: state_ = b == '[' ? 2 : 0; break;
      case 2: state_ = b == '?' ? 3 : 0; break;
      case 3:
        if (b == 'c') {
          state_ = 0;
          return true;
        }
        if (!((b >= '0' && b <= '9') || b == ';' || b == ':')) state_ = 0;
        break;
      default: break;
    }
    return false;
  }

 private:
  int state_ = 0;
};

// After the protocol's flags are popped: the terminal answers a device
// attributes query after everything it sent before it, so reading up to
// that answer takes every key event of the protocol (the release of the
// last key, on a slow link) away from the shell. Byte by byte, so nothing
// the terminal sends after its answer is taken; given up after a while, for
// a terminal that does not answer. Async-signal-safe.
void synchroniseInput() noexcept {
  if (!writeAllSignalSafe(terminalState.writeFd, kDeviceAttributesQuery, sizeof kDeviceAttributesQuery - 1)) return;
  timespec start{};
  ::clock_gettime(CLOCK_MONOTONIC, &start);
  AnswerMatcher answer;
  for (;;) {
    const std::int64_t left = Terminal::kSyncTimeoutMs - elapsedMs(start);
    if (left <= 0) return;
    pollfd p{terminalState.fd, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0 || !(p.revents & POLLIN)) return;
    char b = 0;
    const ssize_t n = ::read(terminalState.fd, &b, 1);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return;
    if (answer.step(b)) return;
  }
}

void setModes(int fd, const termios& modes) noexcept {
  while (::tcsetattr(fd, TCSANOW, &modes) != 0 && errno == EINTR) {
  }
}

// Leaves the terminal as it was found: the protocol first (its stack belongs
// to the screen that is showing), then the devices' strings, latest first,
// then what the terminal sent under the protocol read away while input is
// still raw, and the modes last.
void restoreFound(bool withLeaveBytes) noexcept {
  const int saved = errno;
  if (terminalState.kitty) writeAllSignalSafe(terminalState.writeFd, kKittyPop, sizeof kKittyPop - 1);
  if (withLeaveBytes) {
    for (int i = terminalState.leaveCount.load(std::memory_order_acquire) - 1; i >= 0; --i) {
      LeaveEntry& e = terminalState.leave[i];
      e.readers.fetch_add(1);
      const int c = e.current.load();
      writeAllSignalSafe(e.fd, e.leave[c], e.leaveLength[c]);
      e.readers.fetch_sub(1);
    }
  }
  if (terminalState.kitty) synchroniseInput();
  setModes(terminalState.fd, terminalState.saved);
  errno = saved;
}

std::string_view termName() {
  const char* term = std::getenv("TERM");
  return term ? term : "";
}

}  // namespace

Terminal::Terminal() : Terminal(Config{}) {}
Terminal::Terminal(Config config) : config_(std::move(config)) {}

Terminal::~Terminal() { shutdown(); }

bool Terminal::registerLeaveBytes(int fd, std::string_view leave, std::string_view enter) {
  return registerChangingLeaveBytes(fd, leave, enter) >= 0;
}

int Terminal::registerChangingLeaveBytes(int fd, std::string_view leave, std::string_view enter) {
  const int n = terminalState.leaveCount.load(std::memory_order_relaxed);
  if (n >= 4 || leave.size() > sizeof terminalState.leave[0].leave[0] || enter.size() > sizeof terminalState.leave[0].enter) {
    return -1;
  }
  LeaveEntry& e = terminalState.leave[n];
  e.fd = fd;
  e.current.store(0);
  // An empty view may hold no pointer at all, which memcpy must not get.
  if (!leave.empty()) std::memcpy(e.leave[0], leave.data(), leave.size());
  e.leaveLength[0] = leave.size();
  if (!enter.empty()) std::memcpy(e.enter, enter.data(), enter.size());
  e.enterLength = enter.size();
  terminalState.leaveCount.store(n + 1, std::memory_order_release);
  return n;
}

bool Terminal::updateLeaveBytes(int entry, std::string_view leave) {
  if (entry < 0 || entry >= terminalState.leaveCount.load(std::memory_order_relaxed) ||
      leave.size() > sizeof terminalState.leave[0].leave[0]) {
    return false;
  }
  LeaveEntry& e = terminalState.leave[entry];
  if (e.readers.load() != 0) return false;
  const int spare = 1 - e.current.load();
  if (!leave.empty()) std::memcpy(e.leave[spare], leave.data(), leave.size());
  e.leaveLength[spare] = leave.size();
  e.current.store(spare);
  return true;
}

void Terminal::clearLeaveBytes() { terminalState.leaveCount.store(0, std::memory_order_release); }

void Terminal::init() {
  if (active_) return;
  mode_ = Mode::none;
  fd_ = -1;
  if (::isatty(config_.stdinFd)) {
    fd_ = config_.stdinFd;
    mode_ = Mode::keys;
    const int flags = ::fcntl(fd_, F_GETFL);
    writeFd_ = fd_;
    if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY) {
      ownedFd_ = ::open(config_.ttyPath.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
      writeFd_ = ownedFd_;
    }
  } else {
    ownedFd_ = ::open(config_.ttyPath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (ownedFd_ >= 0 && ::isatty(ownedFd_)) {
      fd_ = writeFd_ = ownedFd_;
      mode_ = Mode::watch;
    }
  }
  termios saved{};
  if (mode_ == Mode::none || ::tcgetattr(fd_, &saved) != 0) {
    if (ownedFd_ >= 0) ::close(ownedFd_);
    ownedFd_ = writeFd_ = fd_ = -1;
    mode_ = Mode::none;
    return;
  }

  termios running = saved;
  if (mode_ == Mode::keys) {
    running.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    running.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | ISTRIP);
  } else {
    running.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  }
  // A read returns at once with what has arrived: the program reads only
  // when a poll says so, and a read must not block even when something else
  // (the synchronisation in a stop signal's handler) took the bytes first.
  running.c_cc[VMIN] = 0;
  running.c_cc[VTIME] = 0;

  terminalState.fd = fd_;
  terminalState.writeFd = writeFd_;
  terminalState.kitty = false;
  terminalState.saved = saved;
  terminalState.running = running;
  // Active before the change, so a signal in between still restores.
  terminalState.state.store(kActive, std::memory_order_release);
  setModes(fd_, running);
  active_ = true;

  // 0x7f is Backspace unless the terminal erases with 0x08 alone (then it is Del).
  const int kbs = readTerminalDescription();
  const int erase = saved.c_cc[VERASE];
  decoderConfig_.delIsBackspace = erase == 0x7f || kbs == 0x7f || (erase != 0x08 && kbs != 0x08);
  if (mode_ == Mode::keys && config_.kittyProtocol && termName() != "dumb" && writeFd_ >= 0) {
    queryKittyProtocol();
  }
}

void Terminal::queryKittyProtocol() {
  writeAllSignalSafe(writeFd_, kKittyQuery, sizeof kKittyQuery - 1);
  KeyDecoder decoder;
  std::vector<KeyEvent> events;
  bool supported = false;
  bool answered = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(config_.queryTimeoutMs);
  char buffer[512];
  while (!answered && early_.size() < 64 * 1024) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    pollfd p{fd_, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(left) + 1);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0 || !(p.revents & POLLIN)) break;
    const ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    early_.append(buffer, static_cast<std::size_t>(n));
    events.clear();
    decoder.feed(std::string_view(buffer, static_cast<std::size_t>(n)), 0, events);
    for (const KeyEvent& e : events) {
      if (e.kind == KeyEvent::Kind::kittyFlags) supported = true;
      if (e.kind == KeyEvent::Kind::deviceAttributes) answered = true;
    }
  }
  if (supported) {
    terminalState.kitty = kittyPushed_ = true;  // before the push: a pop without a push does no harm
    writeAllSignalSafe(writeFd_, kKittyPush, sizeof kKittyPush - 1);
  }
}

std::string Terminal::takeEarlyInput() { return std::exchange(early_, {}); }

void Terminal::shutdown() {
  if (!active_) return;
  active_ = false;
  // A suspended terminal is already as it was found.
  if (terminalState.state.exchange(kInactive) == kActive) restoreFound(false);
  terminalState.kitty = kittyPushed_ = false;
  if (ownedFd_ >= 0) ::close(ownedFd_);
  ownedFd_ = writeFd_ = fd_ = -1;
  mode_ = Mode::none;
}

void Terminal::emergencyRestore() noexcept {
  if (terminalState.state.exchange(kInactive) == kActive) restoreFound(true);
}

bool Terminal::suspendModes() noexcept {
  int expected = kActive;
  if (!terminalState.state.compare_exchange_strong(expected, kSuspended)) return false;
  restoreFound(true);
  return true;
}

bool Terminal::resumeModes() noexcept {
  if (terminalState.state.load(std::memory_order_acquire) != kSuspended) return false;
  const int saved = errno;
  // Setting the modes of the controlling terminal from the background would
  // stop the process again (SIGTTOU). A terminal that is not the controlling
  // one has no foreground group for this process (tcgetpgrp fails).
  const pid_t foreground = ::tcgetpgrp(terminalState.fd);
  if (foreground >= 0 && foreground != ::getpgrp()) {
    errno = saved;
    return false;
  }
  int expected = kSuspended;
  if (!terminalState.state.compare_exchange_strong(expected, kActive)) {
    errno = saved;
    return false;
  }
  setModes(terminalState.fd, terminalState.running);
  const int n = terminalState.leaveCount.load(std::memory_order_acquire);
  for (int i = 0; i < n; ++i) writeAllSignalSafe(terminalState.leave[i].fd, terminalState.leave[i].enter, terminalState.leave[i].enterLength);
  if (terminalState.kitty) writeAllSignalSafe(terminalState.writeFd, kKittyPush, sizeof kKittyPush - 1);
  errno = saved;
  return true;
}

}  // namespace torva

// The terminal's description comes last: <term.h> defines a macro for every
// capability name.
#include <curses.h>
#include <term.h>

namespace torva {

int Terminal::readTerminalDescription() {
  decoderConfig_ = KeyDecoder::Config{};
  int error = 0;
  if (::setupterm(nullptr, fd_, &error) != OK) return -1;
  struct Named {
    const char* capability;
    KeyPress key;
  };
  static const Named kNames[] = {
      {"kcuu1", KeyPress::extended(72)}, {"kcud1", KeyPress::extended(80)},
      {"kcub1", KeyPress::extended(75)}, {"kcuf1", KeyPress::extended(77)},
      {"khome", KeyPress::extended(71)}, {"kend", KeyPress::extended(79)},
      {"kich1", KeyPress::extended(82)}, {"kdch1", KeyPress::extended(83)},
      {"kpp", KeyPress::extended(73)},   {"knp", KeyPress::extended(81)},
      {"kcbt", KeyPress::extended(15)},  {"kf1", KeyPress::extended(59)},
      {"kf2", KeyPress::extended(60)},   {"kf3", KeyPress::extended(61)},
      {"kf4", KeyPress::extended(62)},   {"kf5", KeyPress::extended(63)},
      {"kf6", KeyPress::extended(64)},   {"kf7", KeyPress::extended(65)},
      {"kf8", KeyPress::extended(66)},   {"kf9", KeyPress::extended(67)},
      {"kf10", KeyPress::extended(68)},  {"kf11", KeyPress::extended(133)},
      {"kf12", KeyPress::extended(134)}, {"kLFT5", KeyPress::extended(115)},
      {"kRIT5", KeyPress::extended(116)}, {"kEND5", KeyPress::extended(117)},
      {"kNXT5", KeyPress::extended(118)}, {"kHOM5", KeyPress::extended(119)},
      {"kPRV5", KeyPress::extended(132)}, {"ka1", KeyPress::extended(71)},
      {"ka3", KeyPress::extended(73)},   {"kc1", KeyPress::extended(79)},
      {"kc3", KeyPress::extended(81)},   {"kent", KeyPress::character(13)},
  };
  for (const Named& n : kNames) {
    const char* value = ::tigetstr(n.capability);
    if (value == nullptr || value == reinterpret_cast<char*>(-1)) continue;
    decoderConfig_.extraKeys.emplace_back(value, n.key);
  }
  int backspaceByte = -1;
  const char* backspace = ::tigetstr("kbs");
  if (backspace != nullptr && backspace != reinterpret_cast<char*>(-1) && std::strlen(backspace) == 1) {
    backspaceByte = static_cast<unsigned char>(backspace[0]);
  }
  ::del_curterm(cur_term);
  return backspaceByte;
}

}  // namespace torva

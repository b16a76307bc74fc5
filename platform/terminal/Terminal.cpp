#include "platform/terminal/Terminal.h"

#include "platform/interface/ScanCode.h"
#include "platform/posix/SignalSafeWrite.h"
#include "platform/terminal/TerminalWriter.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

namespace torva {
namespace {

constexpr char kKittyPush[] = "\x1b[>31u";
constexpr char kKittyPop[] = "\x1b[<u";
constexpr char kKittyQuery[] = "\x1b[?u";
// DECRQSS for DECSCUSR, then the cursor colour's query (OSC 12).
constexpr char kCursorQueries[] = "\x1bP$q q\x1b\\\x1b]12;?\x1b\\";
constexpr char kDeviceAttributesQuery[] = "\x1b[c";
// Light grey, the PC's colour 7: seen on the PC's black cells and on its
// colours alike.
constexpr char kCursorColourSet[] = "\x1b]12;rgb:aa/aa/aa\x1b\\";
// Ended with BEL: rxvt reads the byte after an OSC's number as its ';', so
// an ST there would leave its '\' on the screen.
constexpr char kCursorColourReset[] = "\x1b]112\a";
// rxvt's cursor when it is not set to blink; rxvt reads 0 as a blinking block.
constexpr int kRxvtDefaultStyle = 2;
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
  // A write to the terminal that could not finish (a terminal that stopped
  // reading): nothing more is written until the next restore begins, and no
  // answer is waited for.
  std::atomic<bool> writeStalled{false};
  termios saved{};
  termios running{};
  // The terminal has the kitty protocol / its flags are pushed now.
  std::atomic<bool> kittySupported{false};
  std::atomic<bool> kittyPushed{false};
  // The cursor: whether the program set its colour; the style and colour
  // the terminal said it had (-1: it did not say); rxvt's default style.
  bool cursorColourSet = false;
  bool rxvt = false;
  std::atomic<int> cursorStyle{-1};
  std::atomic<int> cursorColour{-1};
  // Device attributes queries not answered yet; until when waiting for
  // them makes sense (monotonic ms); when the latest was sent; the round
  // trip the last answer measured (-1 none yet).
  std::atomic<int> answersDue{0};
  std::atomic<std::int64_t> answersDueUntil{0};
  std::atomic<std::int64_t> lastQueryAt{0};
  std::atomic<int> roundTrip{-1};
  std::atomic<int> leaveCount{0};
  LeaveEntry leave[4];
};

Emergency terminalState;  // what the signal-time functions work from
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<std::int64_t>::is_always_lock_free);

std::int64_t monotonicMs() noexcept {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Writes to the terminal, unless a write before has stalled; false when
// the bytes did not all go out. Async-signal-safe.
bool writeTerminal(const char* bytes, std::size_t length) noexcept {
  if (terminalState.writeStalled.load()) return false;
  if (writeAllSignalSafe(terminalState.writeFd, bytes, length)) return true;
  terminalState.writeStalled.store(true);
  return false;
}

// How long after a query its answer may still come.
std::int64_t answerAllowanceMs() noexcept {
  const int roundTrip = terminalState.roundTrip.load();
  if (roundTrip < 0) return Terminal::kUnmeasuredMs;
  return std::clamp<std::int64_t>(std::int64_t{Terminal::kSyncRoundTrips} * roundTrip, Terminal::kSyncFloorMs,
                                  Terminal::kSyncBoundMs);
}

// Sends the device attributes query (after whatever was written before it)
// and counts its answer as due. Async-signal-safe.
bool askDeviceAttributes() noexcept {
  const std::int64_t now = monotonicMs();
  if (!writeTerminal(kDeviceAttributesQuery, sizeof kDeviceAttributesQuery - 1)) {
    return false;
  }
  terminalState.lastQueryAt.store(now);
  const std::int64_t until = now + answerAllowanceMs();
  if (until > terminalState.answersDueUntil.load()) terminalState.answersDueUntil.store(until);
  terminalState.answersDue.fetch_add(1);
  return true;
}

// An answer to the device attributes has come: one fewer due, the round
// trip measured against the latest query.
void deviceAttributesAnswered() noexcept {
  int due = terminalState.answersDue.load();
  while (due > 0 && !terminalState.answersDue.compare_exchange_weak(due, due - 1)) {
  }
  const std::int64_t took = monotonicMs() - terminalState.lastQueryAt.load();
  terminalState.roundTrip.store(static_cast<int>(std::clamp<std::int64_t>(took, 0, Terminal::kSyncBoundMs)));
}

// Recognises the answers to the device attributes (CSI ? digits and ; then
// c) and the kitty protocol's flags (CSI ? digits u), one byte at a time.
class AnswerMatcher {
 public:
  enum class Answer { none, deviceAttributes, kittyFlags };
  Answer step(char b) noexcept {
    if (b == '\x1b') {
      state_ = 1;
      return Answer::none;
    }
    switch (state_) {
      case 1: state_ = b == '[' ? 2 : 0; break;
      case 2: state_ = b == '?' ? 3 : 0; break;
      case 3:
        if (b == 'c' || b == 'u') {
          state_ = 0;
          return b == 'c' ? Answer::deviceAttributes : Answer::kittyFlags;
        }
        if (!((b >= '0' && b <= '9') || b == ';' || b == ':')) state_ = 0;
        break;
      default: break;
    }
    return Answer::none;
  }

 private:
  int state_ = 0;
};

// Reads the terminal up to the answers still due, so that none of them,
// and nothing the terminal sent before them (a key's release under the
// protocol, on a slow link), is left for the shell. Byte by byte, so nothing
// the terminal sends after its last answer is taken; given up when the
// answers are past due. Async-signal-safe.
void readUpToTheAnswers() noexcept {
  AnswerMatcher answer;
  while (terminalState.answersDue.load() > 0) {
    const std::int64_t left = terminalState.answersDueUntil.load() - monotonicMs();
    if (left <= 0) return;
    pollfd p{terminalState.fd, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0 || !(p.revents & POLLIN)) return;
    char b = 0;
    const ssize_t n = ::read(terminalState.fd, &b, 1);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return;
    switch (answer.step(b)) {
      case AnswerMatcher::Answer::deviceAttributes: deviceAttributesAnswered(); break;
      case AnswerMatcher::Answer::kittyFlags: terminalState.kittySupported.store(true); break;
      case AnswerMatcher::Answer::none: break;
    }
  }
}

void setModes(int fd, const termios& modes) noexcept {
  while (::tcsetattr(fd, TCSANOW, &modes) != 0 && errno == EINTR) {
  }
}

// Appends the decimal digits of 0 <= n < 1000 at `at`; returns the end.
char* appendNumber(char* at, int n) noexcept {
  if (n >= 100) *at++ = static_cast<char>('0' + n / 100);
  if (n >= 10) *at++ = static_cast<char>('0' + n / 10 % 10);
  *at++ = static_cast<char>('0' + n % 10);
  return at;
}

char* appendText(char* at, const char* text) noexcept {
  while (*text != '\0') *at++ = *text++;
  return at;
}

char* appendHexByte(char* at, int n) noexcept {
  constexpr char kHex[] = "0123456789abcdef";
  *at++ = kHex[(n >> 4) & 15];
  *at++ = kHex[n & 15];
  return at;
}

// The cursor as the terminal had it: its style (after the display's reset
// to the default), its colour. Async-signal-safe.
void restoreCursor() noexcept {
  char bytes[64];
  char* at = bytes;
  int style = terminalState.cursorStyle.load();
  if (style < 0 && terminalState.rxvt) style = kRxvtDefaultStyle;
  if (style >= 0 && style < 1000) {
    at = appendText(at, "\x1b[");
    at = appendNumber(at, style);
    at = appendText(at, " q");
  }
  if (terminalState.cursorColourSet) {
    const int colour = terminalState.cursorColour.load();
    if (colour < 0) {
      at = appendText(at, kCursorColourReset);
    } else {
      at = appendText(at, "\x1b]12;rgb:");
      at = appendHexByte(at, colour >> 16);
      *at++ = '/';
      at = appendHexByte(at, colour >> 8);
      *at++ = '/';
      at = appendHexByte(at, colour);
      at = appendText(at, "\x1b\\");
    }
  }
  if (at != bytes) writeTerminal(bytes, static_cast<std::size_t>(at - bytes));
}

// Leaves the terminal as it was found: the protocol first (its stack belongs
// to the screen that is showing), then the devices' strings, latest first,
// and the cursor; then the answers still due (and what the terminal sent
// under the protocol) read away while input is still raw, and the modes last.
void restoreFound(bool withLeaveBytes) noexcept {
  const int saved = errno;
  // A terminal that stalled before may read again now; one that still does
  // not holds this restore for one stall at most.
  terminalState.writeStalled.store(false);
  const bool popped = terminalState.kittyPushed.exchange(false);
  if (popped) writeTerminal(kKittyPop, sizeof kKittyPop - 1);
  if (withLeaveBytes) {
    for (int i = terminalState.leaveCount.load(std::memory_order_acquire) - 1; i >= 0; --i) {
      LeaveEntry& e = terminalState.leave[i];
      e.readers.fetch_add(1);
      const int c = e.current.load();
      writeAllSignalSafe(e.fd, e.leave[c], e.leaveLength[c]);
      e.readers.fetch_sub(1);
    }
  }
  restoreCursor();
  if (popped) askDeviceAttributes();
  readUpToTheAnswers();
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

  // The terminal's own bytes go through a description of its own that does
  // not block, so that a terminal that stops reading cannot hold the
  // program, and the shell's description keeps its flags.
  writeOwnFd_ = openNonBlockingDescription(writeFd_);
  if (writeOwnFd_ >= 0) writeFd_ = writeOwnFd_;
  terminalState.fd = fd_;
  terminalState.writeFd = writeFd_;
  terminalState.writeStalled.store(false);
  terminalState.kittySupported.store(false);
  terminalState.kittyPushed.store(false);
  terminalState.cursorColourSet = false;
  terminalState.rxvt = termName().substr(0, 4) == "rxvt";
  terminalState.cursorStyle.store(-1);
  terminalState.cursorColour.store(-1);
  terminalState.answersDue.store(0);
  terminalState.answersDueUntil.store(0);
  terminalState.roundTrip.store(-1);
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
  if (config_.kittyProtocol && termName() != "dumb" && writeFd_ >= 0) sendQueries();
}

void Terminal::sendQueries() {
  // The colour is set after its query, which the terminal answers first.
  // The kitty protocol is for the keys, read in keys mode only.
  std::string queries;
  if (mode_ == Mode::keys) queries += kKittyQuery;
  queries += kCursorQueries;
  writeTerminal(queries.data(), queries.size());
  askDeviceAttributes();
  terminalState.cursorColourSet = writeTerminal(kCursorColourSet, sizeof kCursorColourSet - 1);
}

void Terminal::takeReply(const KeyEvent& reply) {
  if (!active_) return;
  switch (reply.kind) {
    case KeyEvent::Kind::kittyFlags:
      terminalState.kittySupported.store(true);
      // Pushed at once, while the terminal is held; a resume pushes later.
      if (mode_ == Mode::keys && terminalState.state.load() == kActive &&
          !terminalState.kittyPushed.exchange(true)) {  // before the push: a pop without a push does no harm
        writeTerminal(kKittyPush, sizeof kKittyPush - 1);
      }
      break;
    case KeyEvent::Kind::cursorStyle:
      if (reply.second != 0) terminalState.cursorStyle.store(reply.first);
      break;
    case KeyEvent::Kind::cursorColour:
      terminalState.cursorColour.store(reply.first);
      break;
    case KeyEvent::Kind::deviceAttributes:
      deviceAttributesAnswered();
      break;
    case KeyEvent::Kind::key:
    case KeyEvent::Kind::keyDown:
    case KeyEvent::Kind::ctrlBreak:
      break;
  }
}

bool Terminal::kittyActive() { return terminalState.kittyPushed.load(); }

int Terminal::roundTripMs() { return terminalState.roundTrip.load(); }

void Terminal::shutdown() {
  if (!active_) return;
  active_ = false;
  // A suspended terminal is already as it was found.
  if (terminalState.state.exchange(kInactive) == kActive) restoreFound(false);
  if (ownedFd_ >= 0) ::close(ownedFd_);
  if (writeOwnFd_ >= 0) ::close(writeOwnFd_);
  ownedFd_ = writeOwnFd_ = writeFd_ = fd_ = -1;
  mode_ = Mode::none;
}

void Terminal::emergencyRestore() noexcept {
  if (terminalState.state.exchange(kInactive) == kActive) restoreFound(true);
}

bool Terminal::inBackground() noexcept {
  const int saved = errno;
  // A terminal that is not the controlling one has no foreground group for
  // this process (tcgetpgrp fails): nobody else's to disturb.
  const pid_t foreground = ::tcgetpgrp(terminalState.fd);
  const bool background = foreground >= 0 && foreground != ::getpgrp();
  errno = saved;
  return background;
}

bool Terminal::suspendModes() noexcept {
  int expected = kActive;
  if (!terminalState.state.compare_exchange_strong(expected, kSuspended)) return false;
  // From the background, writing or setting modes would stop the process
  // (SIGTTOU) or disturb the job that has the terminal now.
  if (!inBackground()) restoreFound(true);
  return true;
}

bool Terminal::resumeModes() noexcept {
  if (terminalState.state.load(std::memory_order_acquire) != kSuspended) return false;
  const int saved = errno;
  // Setting the modes of the controlling terminal from the background would
  // stop the process again (SIGTTOU).
  if (inBackground()) {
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
  if (terminalState.cursorColourSet) writeTerminal(kCursorColourSet, sizeof kCursorColourSet - 1);
  // Pushed again only when a stop popped them (a stop from the background
  // pops nothing).
  if (terminalState.kittySupported.load() && !terminalState.kittyPushed.exchange(true)) {
    writeTerminal(kKittyPush, sizeof kKittyPush - 1);
  }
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
      {"kcuu1", KeyPress::extended(scan::up)},        {"kcud1", KeyPress::extended(scan::down)},
      {"kcub1", KeyPress::extended(scan::left)},      {"kcuf1", KeyPress::extended(scan::right)},
      {"khome", KeyPress::extended(scan::home)},      {"kend", KeyPress::extended(scan::end)},
      {"kich1", KeyPress::extended(scan::insert)},    {"kdch1", KeyPress::extended(scan::del)},
      {"kpp", KeyPress::extended(scan::pageUp)},      {"knp", KeyPress::extended(scan::pageDown)},
      {"kcbt", KeyPress::extended(scan::shiftTab)},   {"kf1", KeyPress::extended(scan::f1)},
      {"kf2", KeyPress::extended(scan::f1 + 1)},      {"kf3", KeyPress::extended(scan::f1 + 2)},
      {"kf4", KeyPress::extended(scan::f1 + 3)},      {"kf5", KeyPress::extended(scan::f1 + 4)},
      {"kf6", KeyPress::extended(scan::f1 + 5)},      {"kf7", KeyPress::extended(scan::f1 + 6)},
      {"kf8", KeyPress::extended(scan::f1 + 7)},      {"kf9", KeyPress::extended(scan::f1 + 8)},
      {"kf10", KeyPress::extended(scan::f1 + 9)},     {"kf11", KeyPress::extended(scan::f11)},
      {"kf12", KeyPress::extended(scan::f11 + 1)},    {"kLFT5", KeyPress::extended(scan::ctrlLeft)},
      {"kRIT5", KeyPress::extended(scan::ctrlRight)}, {"kEND5", KeyPress::extended(scan::ctrlEnd)},
      {"kNXT5", KeyPress::extended(scan::ctrlPageDown)}, {"kHOM5", KeyPress::extended(scan::ctrlHome)},
      {"kPRV5", KeyPress::extended(scan::ctrlPageUp)}, {"ka1", KeyPress::extended(scan::home)},
      {"ka3", KeyPress::extended(scan::pageUp)},      {"kc1", KeyPress::extended(scan::end)},
      {"kc3", KeyPress::extended(scan::pageDown)},    {"kent", KeyPress::character(13)},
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

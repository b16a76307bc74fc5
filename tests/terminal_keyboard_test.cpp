#include "platform/terminal/TerminalKeyboard.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/EventLoop.h"
#include "platform/posix/StandardInputKeys.h"
#include "platform/posix/SystemClock.h"
#include "platform/terminal/Terminal.h"
#include "platform/posix/Wakeup.h"
#include "support/ScopedEnv.h"
#include "support/TerminalPty.h"

namespace torva {
namespace {

std::string show(const std::vector<KeyPress>& keys) {
  std::string s;
  for (const KeyPress& k : keys) {
    s += (k.kind == KeyPress::Kind::character ? "C" : "X") + std::to_string(k.code) + " ";
  }
  return s;
}

KeyPress C(int c) { return KeyPress::character(static_cast<std::uint8_t>(c)); }
KeyPress X(int s) { return KeyPress::extended(static_cast<std::uint8_t>(s)); }

// Standard input redirected from a pipe, the terminal reached by its name.
struct Redirected {
  int pipeFds[2] = {-1, -1};
  Redirected() { EXPECT_EQ(::pipe(pipeFds), 0); }
  ~Redirected() {
    for (int fd : pipeFds) {
      if (fd >= 0) ::close(fd);
    }
  }
  void write(const std::string& bytes) {
    ASSERT_EQ(::write(pipeFds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void end() {
    ::close(pipeFds[1]);
    pipeFds[1] = -1;
  }
  int unread() const {
    int waiting = -1;
    EXPECT_EQ(::ioctl(pipeFds[0], FIONREAD, &waiting), 0);
    return waiting;
  }
  // The terminal is asked nothing: these tests play no terminal that answers.
  Terminal::Config config(const std::string& ttyPath) const {
    Terminal::Config c;
    c.stdinFd = pipeFds[0];
    c.ttyPath = ttyPath;
    c.kittyProtocol = false;
    return c;
  }
};

Terminal::Config onPty(const Pty& pty, bool kitty = false) {
  Terminal::Config config;
  config.stdinFd = pty.slave;
  config.ttyPath = "/nonexistent/tty";
  config.kittyProtocol = kitty;
  return config;
}

TEST(TerminalKeyboard, ModesAreRawWhileRunningAndRestoredExactly) {
  Pty pty;
  const termios before = modesOf(pty.slave);
  ASSERT_TRUE(before.c_lflag & ICANON);
  ASSERT_TRUE(before.c_lflag & ECHO);
  Devices d(onPty(pty));
  d.init();
  EXPECT_EQ(d.terminal.mode(), Terminal::Mode::keys);
  EXPECT_FALSE(d.keyboard.watchOnly());
  const termios running = modesOf(pty.slave);
  for (const tcflag_t flag : std::initializer_list<tcflag_t>{ICANON, ECHO, ISIG, IEXTEN}) EXPECT_FALSE(running.c_lflag & flag) << flag;
  for (const tcflag_t flag : std::initializer_list<tcflag_t>{IXON, ICRNL}) EXPECT_FALSE(running.c_iflag & flag) << flag;
  EXPECT_EQ(running.c_oflag, before.c_oflag);  // output untouched
  d.shutdown();
  EXPECT_TRUE(sameModes(modesOf(pty.slave), before));
}

TEST(TerminalKeyboard, TypedKeysArriveInOrder) {
  Pty pty;
  Devices d(onPty(pty));
  d.init();
  const std::uint64_t downs = d.keyboard.keyDownCount();
  pty.type("a\x1b[A\x03\r\x13\x11\x16\x1a\x1c\x7f\x1bOP\xc3\xa9");
  const auto keys = d.takeKeys(12);
  EXPECT_EQ(show(keys), show({C('a'), X(72), C(3), C(13), C(19), C(17), C(22), C(26), C(28), C(8),
                              X(59), C(0x82)}));
  EXPECT_EQ(d.keyboard.keyDownCount() - downs, 12u);
  EXPECT_FALSE(d.keyboard.keyWaiting());
  EXPECT_FALSE(d.keyboard.inputEnded());
  d.shutdown();
}

// A lone Esc could begin a sequence: the wait ends at the decoder's timeout
// by itself, with no further byte, and the Esc key is there.
TEST(TerminalKeyboard, LoneEscIsSettledByTheWait) {
  Pty pty;
  Devices d(onPty(pty));
  d.init();
  pty.type("\x1b");
  EXPECT_EQ(show(d.takeKeys(1)), show({C(27)}));
  d.shutdown();
}

// Every question to the keyboard first takes in what the terminal has
// already sent, without a wait: keys typed before a pause are counted when
// it starts, so only a later key ends it, and keys typed before the key
// prompt are among those it discards.
TEST(TerminalKeyboard, QuestionsTakeInWhatHasArrived) {
  struct Case {
    const char* name;
    std::function<void(TerminalKeyboard&)> ask;
    std::vector<KeyPress> left;  // the keys that come after it, before 'n'
  };
  const Case cases[] = {
      {"keyDownCount", [](TerminalKeyboard& k) { EXPECT_EQ(k.keyDownCount(), 2u); }, {C('a'), X(59)}},
      {"keyWaiting", [](TerminalKeyboard& k) { EXPECT_TRUE(k.keyWaiting()); }, {C('a'), X(59)}},
      {"takeKey", [](TerminalKeyboard& k) { EXPECT_EQ(k.takeKey(), C('a')); }, {X(59)}},
      {"discardKeys", [](TerminalKeyboard& k) { k.discardKeys(); }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pty pty;
    Devices d(onPty(pty));
    d.init();
    pty.type("a\x1bOP");  // a letter and F1
    ASSERT_TRUE(pty.arrived(4));
    c.ask(d.keyboard);
    int unread = -1;
    ASSERT_EQ(::ioctl(pty.slave, FIONREAD, &unread), 0);
    EXPECT_EQ(unread, 0);  // all read, with no wait in between
    pty.type("n");
    std::vector<KeyPress> expected = c.left;
    expected.push_back(C('n'));
    EXPECT_EQ(show(d.takeKeys(expected.size())), show(expected));
    d.shutdown();
  }
}

// takeBreak and inputEnded read nothing: the line editor asks them after it
// has found no key and before it waits, and a key that arrives in between
// must still wake that wait.
TEST(TerminalKeyboard, AKeyArrivingJustBeforeTheWaitWakesIt) {
  for (const bool redirected : {false, true}) {
    SCOPED_TRACE(redirected ? "standard input redirected" : "keys from the terminal");
    Pty pty;
    Redirected input;
    Devices d(redirected ? input.config("/nonexistent/tty") : onPty(pty));
    d.init();
    EXPECT_FALSE(d.keys().takeKey());
    if (redirected) {
      input.write("x");
    } else {
      pty.type("x");
      ASSERT_TRUE(pty.arrived(1));
    }
    EXPECT_FALSE(d.keys().takeBreak());
    EXPECT_FALSE(d.keys().inputEnded());
    const PitTime far = d.clock.now() + pitFromMilliseconds(10000);
    d.clock.waitUntil(far);
    EXPECT_LT(d.clock.now(), far);
    EXPECT_EQ(d.keys().takeKey(), C('x'));
    d.shutdown();
  }
}

TEST(TerminalKeyboard, DiscardAndFullBuffer) {
  Pty pty;
  Devices d(onPty(pty));
  d.init();
  pty.type("xyz");
  ASSERT_TRUE(d.waitFor([&] { return d.keyboard.keyDownCount() == 3; }));
  d.keyboard.discardKeys();
  EXPECT_FALSE(d.keyboard.keyWaiting());
  EXPECT_FALSE(d.keyboard.takeKey());

  const std::size_t extra = 44;
  pty.type(std::string(TerminalKeyboard::kBufferSize + extra, 'k'));
  ASSERT_TRUE(d.waitFor([&] { return d.keyboard.keyDownCount() == 3 + TerminalKeyboard::kBufferSize + extra; }));
  std::size_t kept = 0;
  while (d.keyboard.takeKey()) ++kept;
  EXPECT_EQ(kept, TerminalKeyboard::kBufferSize);
  EXPECT_EQ(d.keyboard.droppedKeys(), extra);
  pty.type("n");  // room again
  EXPECT_EQ(show(d.takeKeys(1)), show({C('n')}));
  d.shutdown();
}

TEST(TerminalKeyboard, BreakFromASignalHandler) {
  Pty pty;
  Devices d(onPty(pty));
  d.init();
  EXPECT_FALSE(d.keyboard.takeBreak());
  // A handler may run on any thread; it also ends the wait.
  std::thread signaller([&] { d.keyboard.noteBreakFromSignal(); });
  EXPECT_TRUE(d.waitFor([&] { return d.keyboard.keyDownCount() == 1; }));
  signaller.join();
  EXPECT_TRUE(d.keyboard.takeBreak());
  EXPECT_FALSE(d.keyboard.takeBreak());  // taking clears it
  EXPECT_FALSE(d.keyboard.keyWaiting());
  d.shutdown();
}

// The terminal closed under the program: its keys and, with standard input
// redirected, its key-downs end. The hang-up is told once, and the terminal
// is not watched again, so later waits sleep to their deadlines.
TEST(TerminalKeyboard, HangUpIsToldOnceAndNotWatchedAgain) {
  for (const bool redirected : {false, true}) {
    SCOPED_TRACE(redirected ? "standard input redirected" : "keys from the terminal");
    auto pty = std::make_unique<Pty>();
    Redirected input;
    Devices d(redirected ? input.config(pty->slaveName) : onPty(*pty));
    d.init();
    ASSERT_EQ(d.terminal.mode(), redirected ? Terminal::Mode::watch : Terminal::Mode::keys);
    pty->type("q");
    ASSERT_TRUE(d.waitFor([&] { return d.keyboard.keyDownCount() == 1; }));
    EXPECT_EQ(d.hangUps, 0);
    EXPECT_FALSE(d.keyboard.hungUp());

    ::close(pty->master);
    pty->master = -1;
    EXPECT_TRUE(d.waitFor([&] { return d.hangUps > 0; }));
    EXPECT_TRUE(d.keyboard.hungUp());
    for (int i = 0; i < 3; ++i) {
      const PitTime deadline = d.clock.now() + pitFromMilliseconds(5);
      d.clock.waitUntil(deadline);
      EXPECT_GE(d.clock.now(), deadline);
    }
    EXPECT_EQ(d.keys().keyWaiting(), !redirected);  // a key typed before stays
    EXPECT_EQ(d.hangUps, 1);
    d.shutdown();
  }
}

// Answers the terminal's queries like a terminal would, with `answer`.
std::thread answerQuery(const Pty& pty, std::string answer, std::string& query) {
  return std::thread([&pty, answer, &query] {
    query = pty.readUntil("\x1b[c");
    pty.type(answer);
  });
}

// What every way out writes after the protocol's pop on a terminal that did
// not say its cursor's colour: the colour's reset, then the device
// attributes asked again.
const std::string kAfterPop = "\x1b]112\a\x1b[c";

// Starts the devices on a terminal that has the kitty protocol.
void startWithKitty(Pty& pty, Devices& d) {
  d.init();
  const std::string query = pty.readUntil("\x1b[c");
  ASSERT_EQ(query.substr(0, 4), "\x1b[?u");
  pty.type("\x1b[?1u\x1b[?62c");
  ASSERT_TRUE(d.waitFor([] { return Terminal::roundTripMs() >= 0; }));
  ASSERT_TRUE(d.terminal.kittyActive());
  ASSERT_NE(pty.readUntil("\x1b[>31u").find("\x1b[>31u"), std::string::npos);
}

TEST(TerminalKeyboard, KittyProtocolIsPushedAndPopped) {
  ScopedEnv term("TERM", "xterm-256color");
  Pty pty;
  const termios before = modesOf(pty.slave);
  Devices d(onPty(pty, true));
  d.init();
  const std::string query = pty.readUntil("\x1b[c");
  EXPECT_EQ(query.substr(0, 4), "\x1b[?u");
  EXPECT_FALSE(d.terminal.kittyActive());  // not before the answer
  // A key typed before the answer is kept; the answers are no keys.
  pty.type("y\x1b[?0u\x1b[?62;22cz");
  EXPECT_EQ(show(d.takeKeys(2)), show({C('y'), C('z')}));
  EXPECT_TRUE(d.terminal.kittyActive());
  EXPECT_EQ(pty.readUntil("\x1b[>31u"), "\x1b[>31u");

  const std::uint64_t downs = d.keyboard.keyDownCount();
  pty.type("\x1b[57441;2u");  // Shift goes down
  ASSERT_TRUE(d.waitFor([&] { return d.keyboard.keyDownCount() == downs + 1; }));
  EXPECT_FALSE(d.keyboard.keyWaiting());
  pty.type("\x1b[57441;1:3u\x1b[57362;5u");  // Shift up, Ctrl+Break
  ASSERT_TRUE(d.waitFor([&] { return d.keyboard.keyDownCount() == downs + 2; }));
  EXPECT_TRUE(d.keyboard.takeBreak());
  EXPECT_FALSE(d.keyboard.keyWaiting());
  pty.type("\x1b[99;5u\x1b[97;2;65u");
  EXPECT_EQ(show(d.takeKeys(2)), show({C(3), C('A')}));

  // The pop, the cursor, then the device attributes asked again.
  std::string end;
  std::thread answering = answerQuery(pty, "\x1b[?62c", end);
  d.shutdown();
  answering.join();
  EXPECT_EQ(end, "\x1b[<u" + kAfterPop);
  EXPECT_TRUE(sameModes(modesOf(pty.slave), before));
}

// The terminal, on a slow link, sends the release of the last key after the
// program has popped the protocol's flags and before it answers the query
// that follows the pop. The program reads up to that answer, so the shell,
// reading next, finds nothing of the protocol; what the user types after
// the answer is the shell's.
TEST(TerminalKeyboard, NothingOfTheProtocolIsLeftForTheShell) {
  ScopedEnv term("TERM", "xterm-256color");
  for (const bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "a stop (SIGTSTP)" : "the end");
    Pty pty;
    pty.makeRaw();  // so that the next reader sees a line that is not finished
    Devices d(onPty(pty, true));
    startWithKitty(pty, d);
    if (HasFatalFailure()) return;

    std::string afterPop;
    std::thread terminal([&] {
      afterPop = pty.readUntil("\x1b[<u");
      pty.type("\x1b[13;1:3u");  // Enter released
      if (afterPop.find("\x1b[c") == std::string::npos) afterPop += pty.readUntil("\x1b[c");
      if (afterPop.find("\x1b[c") != std::string::npos) pty.type("\x1b[?62;22c" "ls\r");
    });
    if (stop) {
      EXPECT_TRUE(Terminal::suspendModes());
    } else {
      d.shutdown();
    }
    terminal.join();
    EXPECT_EQ(afterPop, "\x1b[<u" + kAfterPop);
    EXPECT_EQ(pty.nextReaderFinds(), "ls\r");

    if (stop) {
      ASSERT_TRUE(Terminal::resumeModes());
      EXPECT_NE(pty.readUntil("\x1b[>31u").find("\x1b[>31u"), std::string::npos);
      std::string query;
      std::thread answering = answerQuery(pty, "\x1b[?62c", query);
      d.shutdown();
      answering.join();
    }
  }
}

TEST(TerminalKeyboard, NoPushWithoutKittyAnswer) {
  ScopedEnv term("TERM", "xterm-256color");
  Pty pty;
  Devices d(onPty(pty, true));
  d.init();
  pty.readUntil("\x1b[c");
  pty.type("\x1b[?64;1c");
  ASSERT_TRUE(d.waitFor([] { return Terminal::roundTripMs() >= 0; }));
  pty.readAvailable();  // the cursor's colour
  EXPECT_FALSE(d.terminal.kittyActive());
  d.shutdown();
  EXPECT_EQ(pty.readAvailable(), "\x1b]112\a");  // the colour put back; neither push nor pop
}

// The stop and the fatal paths on a terminal that never answers the query
// after the pop: each gives up after its short wait and goes on.
TEST(TerminalKeyboard, EmergencyRestoreAndSuspension) {
  ScopedEnv term("TERM", "xterm-256color");
  Pty pty;
  int leave[2];
  ASSERT_EQ(::pipe(leave), 0);
  Terminal::clearLeaveBytes();
  ASSERT_TRUE(Terminal::registerLeaveBytes(leave[1], "<show>", "<hide>"));
  const termios before = modesOf(pty.slave);
  Devices d(onPty(pty, true));
  startWithKitty(pty, d);
  if (HasFatalFailure()) return;
  const termios running = modesOf(pty.slave);
  auto drainLeave = [&] {
    std::string got;
    pollfd p{leave[0], POLLIN, 0};
    while (::poll(&p, 1, 0) > 0) {
      char buffer[64];
      const ssize_t n = ::read(leave[0], buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  };

  EXPECT_TRUE(Terminal::suspendModes());
  EXPECT_TRUE(sameModes(modesOf(pty.slave), before));
  EXPECT_EQ(pty.readUntil("\x1b[c"), "\x1b[<u" + kAfterPop);
  EXPECT_EQ(drainLeave(), "<show>");
  EXPECT_FALSE(Terminal::suspendModes());  // already suspended
  EXPECT_TRUE(Terminal::resumeModes());
  EXPECT_TRUE(sameModes(modesOf(pty.slave), running));
  EXPECT_EQ(drainLeave(), "<hide>");
  EXPECT_EQ(pty.readUntil("\x1b[>31u"), "\x1b]12;rgb:aa/aa/aa\x1b\\\x1b[>31u");
  EXPECT_FALSE(Terminal::resumeModes());  // not suspended

  Terminal::emergencyRestore();
  EXPECT_TRUE(sameModes(modesOf(pty.slave), before));
  EXPECT_EQ(pty.readUntil("\x1b[c"), "\x1b[<u" + kAfterPop);
  EXPECT_EQ(drainLeave(), "<show>");
  Terminal::emergencyRestore();  // a second time does nothing
  d.shutdown();                  // nor does the shutdown after it
  EXPECT_EQ(pty.readAvailable(), "");
  EXPECT_EQ(drainLeave(), "");
  EXPECT_TRUE(sameModes(modesOf(pty.slave), before));
  Terminal::clearLeaveBytes();
  ::close(leave[0]);
  ::close(leave[1]);
}

TEST(StandardInputKeys, LineEndsAndTheEndWhileTheTerminalIsWatched) {
  Pty pty;
  const termios before = modesOf(pty.slave);
  Redirected input;
  Devices d(input.config(pty.slaveName));
  d.init();
  EXPECT_EQ(d.terminal.mode(), Terminal::Mode::watch);
  EXPECT_TRUE(d.keyboard.watchOnly());
  const termios watching = modesOf(pty.slave);
  EXPECT_FALSE(watching.c_lflag & (ECHO | ICANON));
  EXPECT_TRUE(watching.c_lflag & ISIG);  // Ctrl+C stays the terminal's SIGINT

  input.write("ab\ncd\r\nx\n\n\r\r");
  input.write(std::string(1, '\0') + "\x1b\x08\x03");
  EXPECT_EQ(show(d.takeKeys(15)), show({C('a'), C('b'), C(13), C('c'), C('d'), C(13), C(10), C('x'),
                                       C(13), C(13), C(13), C(13), C(27), C(8), C(3)}));
  EXPECT_FALSE(d.keys().inputEnded());

  // Keys typed on the terminal only go down; they are not input.
  const std::uint64_t downs = d.keys().keyDownCount();
  pty.type("q");
  ASSERT_TRUE(d.waitFor([&] { return d.keys().keyDownCount() == downs + 1; }));
  EXPECT_FALSE(d.keys().keyWaiting());

  input.write("y\n");
  input.end();
  ASSERT_TRUE(d.waitFor([&] { return d.keys().keyWaiting(); }));
  EXPECT_EQ(d.keys().keyDownCount(), downs + 1);  // input bytes are no key-downs
  EXPECT_FALSE(d.keys().inputEnded());  // not while bytes are still waiting
  EXPECT_EQ(show(d.takeKeys(2)), show({C('y'), C(13)}));
  EXPECT_TRUE(d.waitFor([&] { return d.keys().inputEnded(); }));
  d.shutdown();
  EXPECT_TRUE(sameModes(modesOf(pty.slave), before));
}

// A redirected input is read a block at a time (the first key takes all
// that the pipe holds), and bytes beyond what the key buffer holds wait in
// the read-ahead: none is lost, whatever the size of the input.
TEST(StandardInputKeys, ReadInBlocksAndLosesNoByte) {
  Redirected input;
  Devices d(input.config("/nonexistent/tty"));
  d.init();
  EXPECT_EQ(d.terminal.mode(), Terminal::Mode::none);
  std::string first;
  for (int i = 0; i < 20000; ++i) first += static_cast<char>('a' + i % 26);
  input.write(first);
  std::string got;
  ASSERT_TRUE(d.waitFor([&] { return d.keys().keyWaiting(); }));
  EXPECT_EQ(input.unread(), 0);

  std::string rest;
  for (int i = 0; i < 300000; ++i) rest += static_cast<char>('A' + i % 26);
  std::thread writer([&] {
    input.write(rest);
    input.end();
  });
  EXPECT_TRUE(d.waitFor([&] {
    while (auto k = d.keys().takeKey()) got += static_cast<char>(k->code);
    return d.keys().inputEnded();
  }));
  writer.join();
  EXPECT_EQ(got.size(), first.size() + rest.size());
  EXPECT_TRUE(got == first + rest);
  
  d.shutdown();
}

TEST(StandardInputKeys, AnEmptyInputEndsAtOnce) {
  Redirected input;
  input.end();
  Devices d(input.config("/nonexistent/tty"));
  d.init();
  EXPECT_TRUE(d.waitFor([&] { return d.keys().inputEnded(); }));
  EXPECT_FALSE(d.keys().takeKey());
  d.shutdown();
}

}  // namespace
}  // namespace torva

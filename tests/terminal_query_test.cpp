// The terminal's queries: sent at the start, which waits for none of them;
// their answers taken whenever the keyboard reads them; the cursor's style
// and colour put back on the way out as the terminal said it had them; and
// no answer ever left for the shell, however slow the link.

#include "platform/terminal/Terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "support/ScopedEnv.h"
#include "support/TerminalPty.h"

namespace torva {
namespace {

using namespace std::chrono_literals;

const std::string kKittyQuery = "\x1b[?u";
const std::string kCursorQueries = "\x1bP$q q\x1b\\\x1b]12;?\x1b\\";
const std::string kAttributesQuery = "\x1b[c";
const std::string kCursorGrey = "\x1b]12;rgb:aa/aa/aa\x1b\\";
const std::string kColourReset = "\x1b]112\a";

Terminal::Config onPty(const Pty& pty, bool ask = true) {
  Terminal::Config config;
  config.stdinFd = pty.slave;
  config.ttyPath = "/nonexistent/tty";
  config.kittyProtocol = ask;
  return config;
}

// The terminal answers what it has read of the queries after `delay`, as
// over a link of that round trip.
std::thread answerAfter(const Pty& pty, std::chrono::milliseconds delay, std::string answer,
                        std::string* query = nullptr) {
  return std::thread([&pty, delay, answer, query] {
    const std::string read = pty.readUntil(kAttributesQuery);
    if (query) *query = read;
    std::this_thread::sleep_for(delay);
    pty.type(answer);
  });
}

// What a terminal that reads an OSC as rxvt does shows of `bytes`: after
// ESC ] and the number it takes one byte, and only a ';' opens the string
// (up to BEL or ST); any other byte ends the sequence there, so an ST
// right after the number leaves its '\' to be printed.
std::string rxvtShows(std::string_view bytes) {
  std::string shown;
  std::size_t i = 0;
  const auto skipTo = [&](std::string_view end) {
    const std::size_t at = bytes.find(end, i);
    i = at == std::string_view::npos ? bytes.size() : at + end.size();
  };
  while (i < bytes.size()) {
    const char b = bytes[i++];
    if (b != '\x1b') {
      if (static_cast<unsigned char>(b) >= 0x20) shown += b;
      continue;
    }
    if (i == bytes.size()) break;
    const char kind = bytes[i++];
    if (kind == ']') {
      while (i < bytes.size() && bytes[i] >= '0' && bytes[i] <= '9') ++i;
      if (i < bytes.size() && bytes[i++] == ';') {
        const std::size_t bel = bytes.find('\a', i);
        const std::size_t st = bytes.find("\x1b\\", i);
        i = bel < st ? bel + 1 : st == std::string_view::npos ? bytes.size() : st + 2;
      }
    } else if (kind == '[') {
      while (i < bytes.size() && !(bytes[i] >= 0x40 && bytes[i] <= 0x7e)) ++i;
      ++i;
    } else if (kind == 'P') {
      skipTo("\x1b\\");
    }  // else a two-byte escape, ST among them
  }
  return shown;
}

int unreadBytes(const Pty& pty) {
  int waiting = -1;
  EXPECT_EQ(::ioctl(pty.slave, FIONREAD, &waiting), 0);
  return waiting;
}

// The start sends its queries and sets the cursor's colour, and reads
// nothing: a key typed before it is still waiting for the keyboard, and a
// terminal that never answers costs no wait.
TEST(TerminalQuery, TheStartAsksAndReadsNothing) {
  struct Case {
    const char* name;
    const char* term;
    bool redirected;  // standard input is not the terminal: no keys, so no keyboard protocol
    bool ask;
    std::string written;
  } cases[] = {
      {"keys", "xterm-256color", false, true, kKittyQuery + kCursorQueries + kAttributesQuery + kCursorGrey},
      {"watch", "xterm-256color", true, true, kCursorQueries + kAttributesQuery + kCursorGrey},
      {"asked nothing", "xterm-256color", false, false, ""},
      {"a dumb terminal", "dumb", false, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv term("TERM", c.term);
    Pty pty;
    pty.makeRaw();
    pty.type("z");
    ASSERT_TRUE(pty.arrived(1));
    int input[2];
    ASSERT_EQ(::pipe(input), 0);
    Terminal::Config config = onPty(pty, c.ask);
    if (c.redirected) {
      config.stdinFd = input[0];
      config.ttyPath = pty.slaveName;
    }
    Terminal terminal(config);
    terminal.init();
    EXPECT_EQ(terminal.mode(), c.redirected ? Terminal::Mode::watch : Terminal::Mode::keys);
    EXPECT_EQ(unreadBytes(pty), 1) << "the start read the terminal";
    const std::string written = pty.readAvailable();
    EXPECT_EQ(written, c.written);
    EXPECT_EQ(rxvtShows(written), "") << "urxvt prints some of it";
    EXPECT_FALSE(Terminal::kittyActive());
    ::close(input[0]);
    ::close(input[1]);
  }
}

// Whatever the terminal answers, the answers come with the keys: the kitty
// flags are pushed at theirs, and the way out puts back the cursor's style
// and colour as the terminal said them (rxvt, which says neither, gets its
// default steady block and the colour's reset).
TEST(TerminalQuery, AnswersAreTakenAsTheyComeAndTheCursorIsPutBack) {
  struct Case {
    const char* terminal;
    const char* term;
    std::string answer;
    bool kitty;
    std::string restore;  // what the way out writes
  } cases[] = {
      {"xterm", "xterm-256color",
       "\x1bP1$r2 q\x1b\\\x1b]12;rgb:0000/0000/0000\x1b\\\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c", false,
       "\x1b[2 q\x1b]12;rgb:00/00/00\x1b\\"},
      {"kitty", "xterm-kitty", "\x1b[?0u\x1bP1$r1 q\x1b\\\x1b]12;rgb:cccc/cccc/cccc\x1b\\\x1b[?62;c", true,
       "\x1b[<u\x1b[1 q\x1b]12;rgb:cc/cc/cc\x1b\\\x1b[c"},
      {"VTE", "xterm-256color", "\x1bP1$r0 q\x1b\\\x1b]12;rgb:ffff/ffff/ffff\x1b\\\x1b[?65;1;9c", false,
       "\x1b[0 q\x1b]12;rgb:ff/ff/ff\x1b\\"},
      {"urxvt", "rxvt-unicode-256color", "\x1b[?1;2c", false, "\x1b[2 q" + kColourReset},
      {"a VT100 that says nothing of its cursor", "vt100", "\x1b[?1;2c", false, kColourReset},
      {"a refused style request", "xterm", "\x1bP0$r\x1b\\\x1b[?1;2c", false, kColourReset},
      {"many attributes", "xterm", "\x1b[?65" + std::string(150, ';') + "c", false, kColourReset},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.terminal);
    ScopedEnv term("TERM", c.term);
    Pty pty;
    Devices d(onPty(pty));
    d.init();
    std::thread answering = answerAfter(pty, 0ms, c.answer + "k");
    EXPECT_EQ(d.takeKeys(1).size(), 1u);  // the key after the answers
    answering.join();
    EXPECT_GE(Terminal::roundTripMs(), 0);
    EXPECT_EQ(d.terminal.kittyActive(), c.kitty);
    EXPECT_EQ(pty.readAvailable(), c.kitty ? "\x1b[>31u" : "");
    std::string restore;
    std::thread ending;
    if (c.kitty) ending = answerAfter(pty, 0ms, "\x1b[?62;c", &restore);
    d.shutdown();
    if (ending.joinable()) {
      ending.join();
    } else {
      restore = pty.readAvailable();
    }
    EXPECT_EQ(restore, c.restore);
    EXPECT_EQ(rxvtShows(restore), "") << "urxvt prints some of it where the shell goes on";
  }
}

// An end (a fatal signal, a stop, the shutdown) that comes before the
// terminal has answered the start's queries reads the answer when it comes,
// so that the shell does not find it typed; what is typed after the answer
// is the shell's.
TEST(TerminalQuery, AnEndBeforeTheAnswerWaitsForIt) {
  struct Case {
    const char* name;
    std::function<void(Devices&)> end;
  } cases[] = {
      {"fatal signal", [](Devices&) { Terminal::emergencyRestore(); }},
      {"stop", [](Devices&) { EXPECT_TRUE(Terminal::suspendModes()); }},
      {"shutdown", [](Devices& d) { d.shutdown(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv term("TERM", "xterm-256color");
    Pty pty;
    pty.makeRaw();
    Devices d(onPty(pty));
    d.init();
    std::thread answering = answerAfter(pty, 150ms, "\x1b[?1;2c" "ls\r");
    c.end(d);
    answering.join();
    EXPECT_EQ(pty.nextReaderFinds(), "ls\r");
    d.shutdown();
  }
}

// A kitty terminal over a link whose round trip grows (from 150 ms at the
// start to 600 ms at the end): the end waits for the answer to its query
// as long as the start's round trip says the link may need, reading every
// event the terminal sent under the protocol, and leaves the shell only
// what is typed after the answer.
TEST(TerminalQuery, TheEndWaitsAsLongAsTheLinkNeeds) {
  for (const bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "a stop" : "the end");
    ScopedEnv term("TERM", "xterm-kitty");
    Pty pty;
    pty.makeRaw();
    Devices d(onPty(pty));
    d.init();
    std::thread answering = answerAfter(pty, 150ms, "\x1b[?0u\x1b[?62;c");
    ASSERT_TRUE(d.waitFor([] { return Terminal::roundTripMs() >= 0; }));
    answering.join();
    EXPECT_GE(Terminal::roundTripMs(), 150);
    ASSERT_TRUE(d.terminal.kittyActive());
    pty.readAvailable();

    std::thread slow([&pty] {
      const std::string popped = pty.readUntil("\x1b[<u");
      pty.type("\x1b[13;1:3u");  // Enter released, after the pop
      if (popped.find(kAttributesQuery) == std::string::npos) pty.readUntil(kAttributesQuery);
      std::this_thread::sleep_for(600ms);
      pty.type("\x1b[?62;c" "ls\r");
    });
    if (stop) {
      EXPECT_TRUE(Terminal::suspendModes());
    } else {
      d.shutdown();
    }
    slow.join();
    EXPECT_EQ(pty.nextReaderFinds(), "ls\r");
    if (stop) {
      ASSERT_TRUE(Terminal::resumeModes());
      std::thread ending = answerAfter(pty, 0ms, "\x1b[?62;c");
      d.shutdown();
      ending.join();
    }
  }
}

}  // namespace
}  // namespace torva

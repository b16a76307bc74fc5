#pragma once
// The real keyboard, clock and event loop on a pseudo-terminal of 80x25, for
// benchmarks that type on the terminal's other end.

#include <pty.h>
#include <unistd.h>

#include "platform/posix/EventLoop.h"
#include "platform/posix/SystemClock.h"
#include "platform/terminal/Terminal.h"
#include "platform/terminal/TerminalKeyboard.h"
#include "platform/posix/Wakeup.h"

namespace torva {

struct PtyKeyboard {
  int master = -1;
  int slave = -1;
  Wakeup wakeup;
  EventLoop loop{wakeup};
  SystemClock clock{loop};
  Terminal terminal;
  TerminalKeyboard keyboard{terminal, loop};

  PtyKeyboard() : terminal(config(openPty())) {
    terminal.init();
    keyboard.init();
  }
  ~PtyKeyboard() {
    keyboard.shutdown();
    terminal.shutdown();
    ::close(master);
    ::close(slave);
  }
  PtyKeyboard(const PtyKeyboard&) = delete;
  PtyKeyboard& operator=(const PtyKeyboard&) = delete;

 private:
  static Terminal::Config config(int slaveFd) {
    Terminal::Config c;
    c.stdinFd = slaveFd;
    c.ttyPath = "/nonexistent/tty";
    c.kittyProtocol = false;
    return c;
  }
  int openPty() {
    winsize size{};
    size.ws_row = 25;
    size.ws_col = 80;
    ::openpty(&master, &slave, nullptr, nullptr, &size);
    return slave;
  }
};

}  // namespace torva

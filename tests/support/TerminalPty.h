#pragma once
// A pseudo-terminal played by the test (it types on the master side and
// reads what the program writes there), and the terminal's devices as the
// program assembles them on its slave side.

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
#include <vector>

#include "platform/posix/EventLoop.h"
#include "platform/posix/StandardInputKeys.h"
#include "platform/posix/SystemClock.h"
#include "platform/posix/Wakeup.h"
#include "platform/terminal/Terminal.h"
#include "platform/terminal/TerminalKeyboard.h"
#include "support/PtyRun.h"  // sameModes

namespace torva {

// A pseudo-terminal: the test types on the master side, the devices use the slave.
struct Pty {
  int master = -1;
  int slave = -1;
  std::string slaveName;

  Pty() {
    char name[128] = {};
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0) ADD_FAILURE() << "openpty";
    slaveName = name;
  }
  ~Pty() {
    if (master >= 0) ::close(master);
    if (slave >= 0) ::close(slave);
  }
  void type(const std::string& bytes) const {
    ASSERT_EQ(::write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // What the program wrote to the terminal, until `wanted` shows up (or a
  // generous limit passes).
  std::string readUntil(const std::string& wanted) const {
    std::string got;
    for (int i = 0; i < 500 && got.find(wanted) == std::string::npos; ++i) {
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, 10) <= 0) continue;
      char buffer[256];
      const ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n > 0) got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }
  std::string readAvailable() const {
    std::string got;
    pollfd p{master, POLLIN, 0};
    while (::poll(&p, 1, 50) > 0) {
      char buffer[256];
      const ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }
  // Waits until `count` typed bytes wait on the program's side, unread (the
  // terminal's input must not be canonical for the count).
  bool arrived(int count) const {
    for (int i = 0; i < 1000; ++i) {
      int waiting = 0;
      if (::ioctl(slave, FIONREAD, &waiting) == 0 && waiting >= count) return true;
      ::usleep(1000);
    }
    return false;
  }
  // What a program that reads the terminal next (the shell) finds there.
  std::string nextReaderFinds() const {
    std::string got;
    pollfd p{slave, POLLIN, 0};
    while (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
      char buffer[256];
      const ssize_t n = ::read(slave, buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }
  void makeRaw() const {
    termios t{};
    ::tcgetattr(slave, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(slave, TCSANOW, &t);
  }
};

inline termios modesOf(int fd) {
  termios t{};
  EXPECT_EQ(::tcgetattr(fd, &t), 0);
  return t;
}

// The devices as the machine assembles them, on a terminal of the test's:
// with standard input redirected, its keys come from there and the
// terminal's keyboard only watches.
struct Devices {
  Wakeup wakeup;
  EventLoop loop{wakeup};
  SystemClock clock{loop};
  Terminal terminal;
  int hangUps = 0;
  TerminalKeyboard keyboard{terminal, loop, [this] { ++hangUps; }};
  std::unique_ptr<StandardInputKeys> input;

  explicit Devices(Terminal::Config config) : terminal(std::move(config)) {}
  void init() {
    terminal.init();
    keyboard.init();
    if (terminal.mode() != Terminal::Mode::keys) {
      input = std::make_unique<StandardInputKeys>(terminal.stdinFd(), loop, keyboard);
      input->init();
    }
  }
  void shutdown() {
    if (input) input->shutdown();
    keyboard.shutdown();
    terminal.shutdown();
  }
  // Where the key presses come from.
  KeyInputDevice& keys() { return input ? static_cast<KeyInputDevice&>(*input) : keyboard; }
  // Waits (through the clock, as the program does) until `done` holds; gives
  // up after a limit far beyond any expected delay.
  bool waitFor(const std::function<bool()>& done) {
    const PitTime limit = clock.now() + pitFromMilliseconds(10000);
    while (!done()) {
      if (clock.now() >= limit) return false;
      clock.waitUntil(limit);
    }
    return true;
  }
  std::vector<KeyPress> takeKeys(std::size_t count) {
    std::vector<KeyPress> taken;
    waitFor([&] {
      while (auto k = keys().takeKey()) taken.push_back(*k);
      return taken.size() >= count;
    });
    return taken;
  }
};

}  // namespace torva

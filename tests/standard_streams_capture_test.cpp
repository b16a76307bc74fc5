// The capture of the standard streams on a pseudo-terminal of the test's
// own: what other code writes while the game runs never reaches the
// terminal, and arrives there after the end, cut to its first and last part
// when there is much of it.

#include "platform/posix/StandardStreamsCapture.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>

namespace torva {
namespace {

// A terminal whose slave side stands for the program's standard output and
// standard error (as two descriptors of the test, not the test's own 1 and
// 2). Raw, so that the bytes read on the master are the bytes written.
struct Terminal {
  Terminal() {
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
    termios raw{};
    ::tcgetattr(slave, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(slave, TCSANOW, &raw);
    output = ::fcntl(slave, F_DUPFD_CLOEXEC, 10);
    error = ::fcntl(slave, F_DUPFD_CLOEXEC, 10);
  }
  ~Terminal() {
    for (const int fd : {output, error, slave, master}) ::close(fd);
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  StandardStreamsCapture::Config config() const { return {output, error, true}; }

  // What has arrived on the terminal by now. A write to a terminal is on
  // the master side when it returns, so nothing needs waiting for.
  std::string arrived() const {
    std::string got;
    pollfd p{master, POLLIN, 0};
    while (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
      char buffer[4096];
      const ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n <= 0) break;
      got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
  }

  int master = -1;
  int slave = -1;
  int output = -1;
  int error = -1;
};

void put(int fd, const std::string& text) {
  ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

TEST(StandardStreamsCapture, WhatOthersWriteArrivesAfterTheEnd) {
  Terminal tty;
  StandardStreamsCapture capture(tty.config());
  capture.init();
  ASSERT_TRUE(capture.outputCaptured());
  ASSERT_TRUE(capture.errorCaptured());

  // The display's own descriptor reaches the terminal at once.
  const int display = capture.terminalOutput();
  EXPECT_NE(display, tty.output);
  EXPECT_EQ(::isatty(display), 1);
  put(display, "frame");
  EXPECT_EQ(tty.arrived(), "frame");

  // Other code, from another thread: nothing of it on the terminal.
  std::thread library([&] {
    put(tty.error, "pw.conf: can't load config\n");
    put(tty.output, "printed\n");
    put(tty.error, "second warning\n");
  });
  library.join();
  EXPECT_EQ(tty.arrived(), "");
  EXPECT_EQ(::isatty(tty.error), 0);

  capture.shutdown();
  EXPECT_EQ(tty.arrived(), "printed\npw.conf: can't load config\nsecond warning\n");
  // The streams are the terminal again.
  EXPECT_EQ(::isatty(tty.output), 1);
  EXPECT_EQ(::isatty(tty.error), 1);
  put(tty.error, "after");
  EXPECT_EQ(tty.arrived(), "after");
}

TEST(StandardStreamsCapture, StreamsThatAreNoTerminalAreLeftAlone) {
  int pipes[2][2];
  ASSERT_EQ(::pipe(pipes[0]), 0);
  ASSERT_EQ(::pipe(pipes[1]), 0);
  StandardStreamsCapture capture({pipes[0][1], pipes[1][1], true});
  capture.init();
  EXPECT_FALSE(capture.outputCaptured());
  EXPECT_FALSE(capture.errorCaptured());
  EXPECT_EQ(capture.terminalOutput(), pipes[0][1]);
  put(pipes[1][1], "x");
  char byte = 0;
  EXPECT_EQ(::read(pipes[1][0], &byte, 1), 1);
  capture.shutdown();
  for (auto& p : pipes) {
    ::close(p[0]);
    ::close(p[1]);
  }
}

TEST(StandardStreamsCapture, MuchOutputKeepsItsFirstAndLastPart) {
  Terminal tty;
  StandardStreamsCapture capture(tty.config());
  capture.init();
  std::string written;
  for (int line = 0; written.size() < 1024 * 1024; ++line) written += "line " + std::to_string(line) + "\n";
  put(tty.error, written);  // would block at once on the unread terminal

  // The middle no longer takes memory.
  capture.trim();
  struct stat status {};
  ASSERT_EQ(::fstat(tty.error, &status), 0);
  EXPECT_EQ(static_cast<std::size_t>(status.st_size), written.size());
  EXPECT_LE(static_cast<std::size_t>(status.st_blocks) * 512, StandardStreamsCapture::kKeptBytes + 2 * 4096);
  put(tty.error, "last words\n");  // written after a trim: kept as the end
  written += "last words\n";

  std::string shown;
  std::thread reader([&] {
    for (;;) {
      char buffer[4096];
      const ssize_t n = ::read(tty.master, buffer, sizeof buffer);
      if (n <= 0) break;
      shown.append(buffer, static_cast<std::size_t>(n));
      if (shown.find("last words\n") != std::string::npos) break;
    }
  });
  capture.shutdown();
  reader.join();

  const std::size_t half = StandardStreamsCapture::kKeptBytes / 2;
  const std::size_t leftOut = written.size() - 2 * half;
  std::string head = written.substr(0, half);
  if (head.back() != '\n') head += '\n';
  EXPECT_EQ(shown, head + "torva: " + std::to_string(leftOut) + " bytes of output left out here\n" +
                       written.substr(written.size() - half));
}

TEST(StandardStreamsCapture, EmergencyFlushRunsOnce) {
  Terminal tty;
  StandardStreamsCapture capture(tty.config());
  capture.init();
  put(tty.error, "before the fault\n");
  StandardStreamsCapture::emergencyFlush();
  EXPECT_EQ(tty.arrived(), "before the fault\n");
  put(tty.error, "a core dump note\n");  // straight to the terminal now
  EXPECT_EQ(tty.arrived(), "a core dump note\n");
  StandardStreamsCapture::emergencyFlush();
  capture.shutdown();
  EXPECT_EQ(tty.arrived(), "");
}

TEST(StandardStreamsCapture, OnlyOneIsActiveAtATime) {
  Terminal tty;
  StandardStreamsCapture first(tty.config());
  StandardStreamsCapture second(tty.config());
  first.init();
  EXPECT_THROW(second.init(), std::logic_error);
  first.shutdown();
  second.init();
  EXPECT_TRUE(second.errorCaptured());
}

}  // namespace
}  // namespace torva

// The real process device on pipes and a pseudo-terminal: the redirection
// flags, and writes that deliver every byte, survive interruptions and a
// reader that stops, and never block for ever.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/posix/PosixProcess.h"

namespace torva {
namespace {

using namespace std::chrono_literals;

struct Pipe {
  Pipe() {
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
  }
  ~Pipe() {
    closeRead();
    closeWrite();
  }
  void closeRead() {
    if (fds[0] >= 0) close(fds[0]);
    fds[0] = -1;
  }
  void closeWrite() {
    if (fds[1] >= 0) close(fds[1]);
    fds[1] = -1;
  }
  int readEnd() const { return fds[0]; }
  int writeEnd() const { return fds[1]; }
  int fds[2] = {-1, -1};
};

// The far side of a pseudo-terminal, for a descriptor that is a terminal.
struct PseudoTerminal {
  PseudoTerminal() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) throw std::runtime_error("pty");
    slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    if (slave < 0) throw std::runtime_error("pty slave");
  }
  ~PseudoTerminal() {
    close(slave);
    close(master);
  }
  int master = -1;
  int slave = -1;
};

std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return bytes;
}

// Reads everything from `fd` in small pieces with pauses, as a slow pager.
std::string readSlowly(int fd) {
  std::string all;
  char buffer[700];
  int reads = 0;
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      all.append(buffer, static_cast<std::size_t>(n));
      if (++reads % 16 == 0) std::this_thread::sleep_for(1ms);
    } else if (n == 0 || errno != EINTR) {
      return all;
    }
  }
}

TEST(PosixProcessTest, ConsoleFlagsTellTerminalsFromPipesAndFiles) {
  PseudoTerminal tty;
  Pipe pipe;
  struct Case {
    const char* name;
    int input;
    int output;
    bool stdinConsole;
    bool stdoutConsole;
  } cases[] = {
      {"both a terminal", tty.slave, tty.slave, true, true},
      {"output into a pipe", tty.slave, pipe.writeEnd(), true, false},
      {"input from a pipe", pipe.readEnd(), tty.slave, false, true},
      {"both pipes", pipe.readEnd(), pipe.writeEnd(), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PosixProcess process(c.input, c.output);
    process.init();
    EXPECT_EQ(process.stdinIsConsole(), c.stdinConsole);
    EXPECT_EQ(process.stdoutIsConsole(), c.stdoutConsole);
  }
}

TEST(PosixProcessTest, ConsoleFlagsAreFoundOnce) {
  PseudoTerminal tty;
  const int copy = dup(tty.slave);
  PosixProcess process(copy, copy);
  process.init();
  close(copy);  // no longer a terminal, but the answer found at start stays
  EXPECT_TRUE(process.stdinIsConsole());
  EXPECT_TRUE(process.stdoutIsConsole());
}

std::atomic<int> gAlarms{0};
void onAlarm(int) { ++gAlarms; }

TEST(PosixProcessTest, EveryByteArrivesInOrderThroughInterruptionsAndPartialWrites) {
  // A timer interrupts the writes every millisecond, without SA_RESTART, while
  // a slow reader makes the pipe fill and the writes come back partial.
  struct sigaction alarm {};
  struct sigaction before {};
  alarm.sa_handler = onAlarm;
  sigemptyset(&alarm.sa_mask);
  sigaction(SIGALRM, &alarm, &before);
  const itimerval every{{0, 1000}, {0, 1000}};
  const itimerval off{};

  for (const bool nonBlocking : {false, true}) {
    SCOPED_TRACE(nonBlocking ? "non-blocking" : "blocking");
    Pipe pipe;
    if (nonBlocking) fcntl(pipe.writeEnd(), F_SETFL, fcntl(pipe.writeEnd(), F_GETFL) | O_NONBLOCK);
    const std::string bytes = pattern(400 * 1024);
    std::string received;
    std::thread reader([&] {
      sigset_t alarmOnly;
      sigemptyset(&alarmOnly);
      sigaddset(&alarmOnly, SIGALRM);
      pthread_sigmask(SIG_BLOCK, &alarmOnly, nullptr);
      received = readSlowly(pipe.readEnd());
    });
    PosixProcess process(0, pipe.writeEnd());
    gAlarms = 0;
    setitimer(ITIMER_REAL, &every, nullptr);
    EXPECT_TRUE(process.writeStdout(bytes.substr(0, 1000)));
    EXPECT_TRUE(process.writeStdout(bytes.substr(1000)));
    setitimer(ITIMER_REAL, &off, nullptr);
    pipe.closeWrite();
    reader.join();
    EXPECT_GT(gAlarms, 0);  // the writes were interrupted
    EXPECT_FALSE(process.outputLost());
    EXPECT_EQ(received.size(), bytes.size());
    EXPECT_TRUE(received == bytes);
  }
  sigaction(SIGALRM, &before, nullptr);
}

TEST(PosixProcessTest, ClosedReaderIsIgnoredWithoutSigpipe) {
  // SIGPIPE keeps its default action here: a write that let it through
  // would end this test program.
  Pipe pipe;
  pipe.closeRead();
  PosixProcess process(0, pipe.writeEnd());
  errno = 0;
  EXPECT_FALSE(process.writeStdout("File not found"));
  EXPECT_TRUE(process.outputLost());
  EXPECT_FALSE(process.writeStdout("\r\n"));  // and later writes do nothing
  sigset_t pending;
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
  EXPECT_EQ(errno, 0);  // the caller's errno is left alone
}

TEST(PosixProcessTest, ReaderThatStopsReadingDoesNotBlockForEver) {
  Pipe pipe;  // nobody reads: the pipe fills and stays full
  PosixProcess process(0, pipe.writeEnd(), 50ms);
  EXPECT_FALSE(process.writeStdout(pattern(1024 * 1024)));
  EXPECT_TRUE(process.outputLost());
  // Given up: later writes return at once instead of waiting again.
  EXPECT_FALSE(process.writeStdout("more"));
  EXPECT_TRUE(process.outputLost());
}

TEST(PosixProcessTest, FullDeviceIsALostOutput) {
  const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  PosixProcess process(0, full);
  EXPECT_TRUE(process.writeStdout(""));  // nothing to write: nothing failed
  EXPECT_FALSE(process.writeStdout("Thank you"));
  EXPECT_TRUE(process.outputLost());
  close(full);
}

TEST(PosixProcessTest, WordsForStandardErrorWaitForTheEnd) {
  Pipe error;
  PosixProcess process(0, 1, std::chrono::seconds(10), error.writeEnd());
  process.reportOnStandardError("torva: internal error: ");
  process.reportOnStandardError("no state\n");
  fcntl(error.readEnd(), F_SETFL, O_NONBLOCK);
  char buffer[64];
  EXPECT_EQ(read(error.readEnd(), buffer, sizeof buffer), -1);  // nothing yet
  process.shutdown();
  error.closeWrite();
  const ssize_t n = read(error.readEnd(), buffer, sizeof buffer);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(n)), "torva: internal error: no state\n");
}

// The words for standard error go out after the signal handlers are gone,
// so SIGPIPE has its default action then (as in this test program): a
// standard error whose reader has gone (torva 2>&1 | head) must not end the
// program before its status.
TEST(PosixProcessTest, WordsForAStandardErrorWithNoReaderEndNothing) {
  Pipe error;
  error.closeRead();
  PosixProcess process(0, 1, std::chrono::seconds(10), error.writeEnd());
  process.reportOnStandardError("Device fault in module TORVA\n");
  process.shutdown();
  sigset_t pending;
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
}

}  // namespace
}  // namespace torva

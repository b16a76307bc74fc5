// The terminal's answer to the start's query for the kitty keyboard
// protocol: whatever form the device attributes take, the answer ends the
// wait, so a terminal that answers costs no wait at all.

#include "platform/terminal/Terminal.h"

#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace torva {
namespace {

TEST(TerminalQuery, AnyAnswerEndsTheWait) {
  struct Case {
    const char* terminal;
    std::string answer;
    bool kitty;
  } cases[] = {
      {"xterm", "\x1b[?64;1;2;6;9;15;16;17;18;21;22;28c", false},
      {"VT100", "\x1b[?1;2c", false},
      {"kitty", "\x1b[?0u\x1b[?62;52;c", true},
      {"many attributes", "\x1b[?65" + std::string(150, ';') + "c", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.terminal);
    int master = -1, slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    Terminal::Config config;
    config.stdinFd = slave;
    config.ttyPath = "/nonexistent/tty";
    // Far longer than any test may take: only the answer can end the wait.
    config.queryTimeoutMs = 3600 * 1000;
    Terminal terminal(config);

    std::atomic<bool> done{false};
    std::thread start([&] {
      terminal.init();
      done = true;
    });
    // The terminal answers the query when it has read it.
    std::string query;
    while (query.find("\x1b[c") == std::string::npos) {
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, 10000) <= 0) break;
      char buffer[64];
      const ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n <= 0) break;
      query.append(buffer, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(query, "\x1b[?u\x1b[c");
    ASSERT_EQ(::write(master, c.answer.data(), c.answer.size()), static_cast<ssize_t>(c.answer.size()));
    for (int i = 0; i < 1000 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(done) << "the answer did not end the wait";
    if (!done) ::close(master);  // a hang-up ends it, so the test can go on
    start.join();
    EXPECT_EQ(terminal.kittyActive(), c.kitty);
    terminal.shutdown();
    if (done) ::close(master);
    ::close(slave);
  }
}

}  // namespace
}  // namespace torva

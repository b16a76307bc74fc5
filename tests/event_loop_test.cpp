#include "platform/posix/EventLoop.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <vector>

#include "support/Sanitizers.h"

namespace torva {
namespace {

// A source on a pipe: the test writes, the loop watches the reading end.
struct PipeSource : EventSource {
  int fds[2] = {-1, -1};
  bool watched = true;
  PitTime due = kForever;
  std::vector<short> serviced;  // the revents of every service
  std::vector<PitTime> servicedAt;

  PipeSource() { EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0); }
  ~PipeSource() override {
    ::close(fds[0]);
    ::close(fds[1]);
  }
  void put() const { ASSERT_EQ(::write(fds[1], "x", 1), 1); }
  void take() const {
    char c = 0;
    ASSERT_EQ(::read(fds[0], &c, 1), 1);
  }

  int descriptor() const override { return watched ? fds[0] : -1; }
  PitTime deadline() const override { return due; }
  void service(short revents, PitTime now) override {
    serviced.push_back(revents);
    servicedAt.push_back(now);
    if (now >= due) due = kForever;  // settled
  }
};

struct Loop {
  Wakeup wakeup;
  EventLoop loop{wakeup};
};

// The wait ends when a source's descriptor is ready; every source is
// serviced, each with what the poll said of its own descriptor.
TEST(EventLoop, AReadySourceEndsTheWaitAndEverySourceIsServiced) {
  Loop l;
  PipeSource ready, idle;
  l.loop.add(ready);
  l.loop.add(idle);
  l.loop.add(ready);  // once only
  ready.put();
  const PitTime far = EventLoop::now() + pitFromMilliseconds(60000);
  l.loop.waitUntil(far);
  EXPECT_LT(EventLoop::now(), far);
  ASSERT_EQ(ready.serviced.size(), 1u);
  EXPECT_TRUE(ready.serviced[0] & POLLIN);
  EXPECT_EQ(idle.serviced, std::vector<short>{0});
}

// A source's own deadline (a key sequence that times out) ends a wait that
// has none, and the source is serviced once it has come.
TEST(EventLoop, ASourcesDeadlineEndsTheWait) {
  Loop l;
  PipeSource source;
  l.loop.add(source);
  const PitTime due = EventLoop::now() + pitFromMilliseconds(5);
  source.due = due;
  l.loop.waitUntil(kForever);
  ASSERT_FALSE(source.servicedAt.empty());
  EXPECT_GE(source.servicedAt.back(), due);
  EXPECT_EQ(source.due, kForever);
}

// A source that gives no descriptor, and one that has left the loop, are
// not watched: their input does not end the wait, which lasts to its
// deadline.
TEST(EventLoop, UnwatchedAndRemovedSourcesDoNotWake) {
  Loop l;
  PipeSource unwatched, removed;
  unwatched.watched = false;
  l.loop.add(unwatched);
  l.loop.add(removed);
  l.loop.remove(removed);
  unwatched.put();
  removed.put();
  const PitTime deadline = EventLoop::now() + pitFromMilliseconds(10);
  l.loop.waitUntil(deadline);
  EXPECT_GE(EventLoop::now(), deadline);
  EXPECT_FALSE(unwatched.serviced.empty());
  for (const short revents : unwatched.serviced) EXPECT_EQ(revents, 0);
  EXPECT_TRUE(removed.serviced.empty());
}

// serviceNow tells a source what is ready without waiting: a device asked
// whether a key has arrived.
TEST(EventLoop, ServiceNowDoesNotWait) {
  PipeSource source;
  EventLoop::serviceNow(source);
  source.put();
  EventLoop::serviceNow(source);
  source.take();
  EventLoop::serviceNow(source);
  ASSERT_EQ(source.serviced.size(), 3u);
  EXPECT_EQ(source.serviced[0], 0);
  EXPECT_TRUE(source.serviced[1] & POLLIN);
  EXPECT_EQ(source.serviced[2], 0);
}

// A poll that fails every time (here: more descriptors than the process
// may have open) must not make a waiting loop spin: each failed wait sleeps
// a little before it returns. 50 ms of waiting take a few of them, never
// the tens of thousands of a loop that spins.
TEST(EventLoop, APollThatKeepsFailingDoesNotSpin) {
  if (kSanitized) GTEST_SKIP() << kSanitizerNeedsDescriptors;
  Loop l;
  PipeSource a, b;
  l.loop.add(a);
  l.loop.add(b);
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  rlimit one = before;
  one.rlim_cur = 1;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &one), 0);
  const PitTime deadline = EventLoop::now() + pitFromMilliseconds(50);
  int waits = 0;
  while (EventLoop::now() < deadline && waits < 100000) {
    l.loop.waitUntil(deadline);
    ++waits;
  }
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
  EXPECT_LE(waits, 10);
  EXPECT_EQ(a.serviced.size(), static_cast<std::size_t>(waits));  // still serviced after each
}

}  // namespace
}  // namespace torva

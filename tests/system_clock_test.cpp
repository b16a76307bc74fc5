#include "platform/posix/SystemClock.h"

#include <gtest/gtest.h>

#include <ctime>
#include <thread>

#include "platform/posix/Wakeup.h"

namespace torva {
namespace {

TEST(SystemClock, PitConversionsRoundTrip) {
  for (PitTime t : {PitTime{0}, PitTime{1}, PitTime{kPitClockHz - 1}, PitTime{kPitClockHz},
                    kTickPeriod * 55, PitTime{123456789012345}}) {
    SCOPED_TRACE(t);
    const timespec at = SystemClock::timespecFromPit(t);
    EXPECT_GE(at.tv_nsec, 0);
    EXPECT_LT(at.tv_nsec, 1000000000);
    EXPECT_EQ(SystemClock::pitFromTimespec(at), t);  // the first nanosecond of t
    if (t > 0) {
      timespec before = at;
      if (before.tv_nsec == 0) {
        before.tv_sec -= 1;
        before.tv_nsec = 999999999;
      } else {
        before.tv_nsec -= 1;
      }
      EXPECT_EQ(SystemClock::pitFromTimespec(before), t - 1);  // one nanosecond earlier
    }
  }
  // Large uptimes do not overflow.
  EXPECT_EQ(SystemClock::pitFromTimespec(timespec{1000000000, 0}), PitTime{1000000000} * kPitClockHz);
}

TEST(SystemClock, NowNeverGoesBack) {
  Wakeup wakeup;
  SystemClock clock(wakeup);
  PitTime last = clock.now();
  for (int i = 0; i < 10000; ++i) {
    const PitTime t = clock.now();
    ASSERT_GE(t, last);
    last = t;
  }
}

TEST(SystemClock, WaitReachesItsDeadline) {
  Wakeup wakeup;
  SystemClock clock(wakeup);
  for (int ms : {0, 1, 7, 20}) {
    const PitTime deadline = clock.now() + pitFromMilliseconds(ms);
    clock.waitUntil(deadline);
    EXPECT_GE(clock.now(), deadline) << ms;
  }
  clock.waitUntil(clock.now() - 1000);  // a deadline in the past returns at once
}

// A notify from elsewhere (a signal handler, on any thread) ends a wait
// with a far deadline as well as one without any.
TEST(SystemClock, NotifyEndsTheWaitEarly) {
  Wakeup wakeup;
  SystemClock clock(wakeup);
  for (const bool limited : {true, false}) {
    SCOPED_TRACE(limited ? "a deadline a minute away" : "no deadline");
    const PitTime far = clock.now() + pitFromMilliseconds(60000);
    std::thread notifier([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      wakeup.notify();
    });
    clock.waitUntil(limited ? far : kForever);
    notifier.join();
    EXPECT_LT(clock.now(), far);
  }
}

TEST(SystemClock, NotifyBeforeTheWaitIsNotLostAndIsDrained) {
  Wakeup wakeup;
  SystemClock clock(wakeup);
  wakeup.notify();
  wakeup.notify();
  const PitTime far = clock.now() + pitFromMilliseconds(60000);
  clock.waitUntil(far);
  EXPECT_LT(clock.now(), far);
  // Drained: the next wait lasts to its deadline.
  const PitTime near = clock.now() + pitFromMilliseconds(5);
  clock.waitUntil(near);
  EXPECT_GE(clock.now(), near);
}

TEST(SystemClock, TimeOfDayIsTheLocalTime) {
  Wakeup wakeup;
  SystemClock clock(wakeup);
  for (int attempt = 0; attempt < 3; ++attempt) {
    const time_t before = std::time(nullptr);
    const TimeOfDay t = clock.timeOfDay();
    const time_t after = std::time(nullptr);
    if (before != after) continue;  // a second boundary passed: look again
    tm local{};
    localtime_r(&before, &local);
    EXPECT_EQ(t.hours, local.tm_hour);
    EXPECT_EQ(t.minutes, local.tm_min);
    EXPECT_EQ(t.seconds, local.tm_sec);
    EXPECT_GE(t.hundredths, 0);
    EXPECT_LE(t.hundredths, 99);
    return;
  }
  FAIL() << "the second never stood still";
}

}  // namespace
}  // namespace torva

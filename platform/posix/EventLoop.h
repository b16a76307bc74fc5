#pragma once
// The program's one wait. Every wait of the console services comes here
// through ClockDevice::waitUntil: one ppoll on the descriptors of the input
// sources and on the signal wake-up, until the earliest of the caller's
// deadline and the sources' own. When it wakes, every source is serviced
// (it reads what is ready, settles what has timed out) and the wait
// returns; the caller looks at its own condition again.
//
// A source is whatever feeds the program from outside: the terminal's keys,
// a redirected standard input, a window's display connection. The console
// services never see which sources there are. Everything runs on the main
// thread; only the wake-up is notified from signal handlers.

#include <poll.h>

#include <vector>

#include "platform/interface/Time.h"
#include "platform/posix/Wakeup.h"

namespace torva {

class EventSource {
 public:
  virtual ~EventSource() = default;
  // The descriptor to watch for input now, or -1 for none.
  virtual int descriptor() const = 0;
  // When the source must be serviced even without input (a key sequence
  // that times out, events queued inside a library), or kForever.
  virtual PitTime deadline() const { return kForever; }
  // After every wake: `revents` is what the poll reported for the
  // descriptor (0 when it was not ready or not watched).
  virtual void service(short revents, PitTime now) = 0;
};

class EventLoop {
 public:
  explicit EventLoop(Wakeup& wakeup) : wakeup_(wakeup), fds_(1) {}
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // Sources are serviced in the order they were added. Main thread only.
  void add(EventSource& source);
  void remove(EventSource& source);

  // CLOCK_MONOTONIC in periods of 1193180 Hz, rounded down.
  static PitTime now();

  // Sleeps until the first moment now() reaches `deadline` (kForever: no
  // limit), until a source's descriptor is ready or its own deadline comes,
  // or until the wake-up is notified or a signal arrives; then services
  // every source and drains the wake-up. A deadline in the past only
  // services what is ready. Never spins: a long wait ends in two or three
  // sleeps of shrinking length, so that the kernel's timeout slack does not
  // make it late; a poll that fails (other than by a signal) is followed by
  // a short sleep before the wait returns.
  void waitUntil(PitTime deadline);

  // Async-signal-safe: ends the current or the next wait.
  void wake() noexcept { wakeup_.notify(); }

  // Services `source` with what its descriptor has ready now, without
  // waiting: for a device asked whether something has arrived.
  static void serviceNow(EventSource& source);

 private:
  Wakeup& wakeup_;
  std::vector<EventSource*> sources_;
  std::vector<pollfd> fds_;  // the wake-up's, then one per source
  std::vector<int> slots_;   // each source's entry in fds_, or -1
};

}  // namespace torva

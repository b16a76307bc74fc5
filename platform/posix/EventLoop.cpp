#include "platform/posix/EventLoop.h"

#include <poll.h>
#include <time.h>

#include <algorithm>
#include <cerrno>

#include "platform/posix/SystemClock.h"

namespace torva {
namespace {

// The kernel may let a poll sleep past its timeout by about 0.1 % of it
// (3 ms for 3 s) plus the timer slack (50 us): a longer wait aims short by
// more than that, then waits the small rest, which has only a tiny slack.
constexpr std::int64_t kFinalStretch = 200000;  // ns
constexpr std::int64_t kSlackMargin = 60000;    // ns
// After a poll that failed for another reason than a signal (the kernel
// short of memory), the wait sleeps this long at most before the caller
// looks again, so that a failure that persists does not spin.
constexpr std::int64_t kFailureBackOff = 10000000;  // ns

// Nanoseconds from now to the first moment whose PitTime is `t`; 0 if past.
std::int64_t nanosUntil(PitTime t) {
  return std::max<std::int64_t>(0, nanosecondsFromPit(t) - SystemClock::monotonicNanoseconds());
}

}  // namespace

void EventLoop::add(EventSource& source) {
  if (std::find(sources_.begin(), sources_.end(), &source) != sources_.end()) return;
  sources_.push_back(&source);
  // Room for every descriptor, so that a wait allocates nothing.
  fds_.resize(sources_.size() + 1);
  slots_.resize(sources_.size());
}

void EventLoop::remove(EventSource& source) {
  sources_.erase(std::remove(sources_.begin(), sources_.end(), &source), sources_.end());
}

PitTime EventLoop::now() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return SystemClock::pitFromTimespec(t);
}

void EventLoop::serviceNow(EventSource& source) {
  short revents = 0;
  if (const int fd = source.descriptor(); fd >= 0) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) > 0) revents = p.revents;
  }
  source.service(revents, now());
}

void EventLoop::waitUntil(PitTime deadline) {
  pollfd* const fds = fds_.data();
  int* const slot = slots_.data();
  const std::size_t count = sources_.size();
  for (;;) {
    nfds_t n = 0;
    fds[n++] = {wakeup_.fd(), POLLIN, 0};
    PitTime sourceDue = kForever;
    for (std::size_t i = 0; i < count; ++i) {
      const int fd = sources_[i]->descriptor();
      slot[i] = fd >= 0 ? static_cast<int>(n) : -1;
      if (fd >= 0) fds[n++] = {fd, POLLIN, 0};
      sourceDue = std::min(sourceDue, sources_[i]->deadline());
    }

    timespec timeout{};
    const timespec* limit = nullptr;
    const PitTime due = std::min(deadline, sourceDue);
    if (due != kForever) {
      std::int64_t left = nanosUntil(due);
      // Only the caller's deadline needs to be met closely; a source's may
      // come a little late.
      if (due == deadline && left > kFinalStretch) left -= left / 512 + kSlackMargin;
      timeout = {static_cast<time_t>(left / kNanosPerSecond), static_cast<long>(left % kNanosPerSecond)};
      limit = &timeout;
    }
    const int ready = ::ppoll(fds, n, limit, nullptr);
    if (ready < 0 && errno != EINTR) {
      const std::int64_t rest = due == kForever ? kFailureBackOff : std::min(kFailureBackOff, nanosUntil(due));
      const timespec pause{0, static_cast<long>(rest)};
      ::nanosleep(&pause, nullptr);  // a signal ends it early, as it ends the poll
    }

    const PitTime now = EventLoop::now();
    if (ready > 0 && (fds[0].revents & POLLIN)) wakeup_.drain();
    for (std::size_t i = 0; i < count; ++i) {
      sources_[i]->service(ready > 0 && slot[i] >= 0 ? fds[slot[i]].revents : 0, now);
    }
    // Something was ready, the wake-up was notified or a signal came (or
    // the poll failed): the caller looks again.
    if (ready != 0) return;
    if (now >= deadline || now >= sourceDue) return;
    // Timed out short of the deadline on purpose: wait the rest.
  }
}

}  // namespace torva

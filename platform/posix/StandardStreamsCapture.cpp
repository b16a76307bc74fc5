#include "platform/posix/StandardStreamsCapture.h"

#include "platform/posix/SignalSafeWrite.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <stdexcept>

namespace torva {
namespace {

constexpr off_t kHalf = static_cast<off_t>(StandardStreamsCapture::kKeptBytes / 2);

// One stream while it is captured. Written by init and the normal shutdown
// on the main thread; read by the flush, which runs once.
struct Channel {
  int stream = -1;   // the stream's descriptor (1 or 2)
  int real = -1;     // a duplicate of what the stream was: the terminal
  int capture = -1;  // the memory file the stream points at meanwhile
  off_t trimmedAt = 0;  // the size the last trim saw (main thread)
};

struct State {
  std::atomic<bool> active{false};   // a capture is set up
  std::atomic<bool> flushed{false};  // its streams are back, its contents out
  Channel output;
  Channel error;
};

State gState;
static_assert(std::atomic<bool>::is_always_lock_free);

void writeText(int fd, const char* text) noexcept {
  std::size_t length = 0;
  while (text[length] != '\0') ++length;
  writeAllSignalSafe(fd, text, length);
}

// Decimal digits, without the C library's formatting, which a signal
// handler may not use.
void writeNumber(int fd, unsigned long long value) noexcept {
  char digits[24];
  int at = sizeof digits;
  do {
    digits[--at] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0 && at > 0);
  writeAllSignalSafe(fd, digits + at, sizeof digits - static_cast<std::size_t>(at));
}

// Copies bytes [from, to) of the capture; returns the last byte copied, or -1.
int copyRange(int capture, int to, off_t from, off_t end) noexcept {
  char buffer[4096];
  int last = -1;
  while (from < end) {
    const auto want = static_cast<std::size_t>(std::min<off_t>(end - from, sizeof buffer));
    const ssize_t n = ::pread(capture, buffer, want, from);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    writeAllSignalSafe(to, buffer, static_cast<std::size_t>(n));
    last = static_cast<unsigned char>(buffer[n - 1]);
    from += n;
  }
  return last;
}

// The stream pointed back at the terminal, then what it was given meanwhile:
// all of it, or its first and last part with a line on what lies between.
void flushChannel(Channel& c) noexcept {
  if (c.capture < 0) return;
  while (::dup2(c.real, c.stream) < 0 && errno == EINTR) {
  }
  struct stat status {};
  if (::fstat(c.capture, &status) == 0 && status.st_size > 0) {
    const off_t size = status.st_size;
    if (size <= 2 * kHalf) {
      copyRange(c.capture, c.stream, 0, size);
    } else {
      if (copyRange(c.capture, c.stream, 0, kHalf) != '\n') writeText(c.stream, "\n");
      writeText(c.stream, "torva: ");
      writeNumber(c.stream, static_cast<unsigned long long>(size - 2 * kHalf));
      writeText(c.stream, " bytes of output left out here\n");
      copyRange(c.capture, c.stream, size - kHalf, size);
    }
  }
  ::close(c.capture);
  c.capture = -1;
}

void flushOnce() noexcept {
  if (!gState.active.load(std::memory_order_acquire)) return;
  if (gState.flushed.exchange(true)) return;
  const int saved = errno;
  // Standard output first: the display wrote its last through it.
  flushChannel(gState.output);
  flushChannel(gState.error);
  errno = saved;
}

int makeCaptureFile() {
  const int fd = ::memfd_create("torva-capture", MFD_CLOEXEC);
  if (fd >= 0) return fd;
  // Without memory files: an unnamed temporary file.
  return ::open("/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
}

void capture(Channel& c, int stream) {
  c = Channel{};
  c.stream = stream;
  if (::isatty(stream) != 1) return;
  const int real = ::fcntl(stream, F_DUPFD_CLOEXEC, 3);
  if (real < 0) return;
  const int file = makeCaptureFile();
  if (file < 0 || ::dup2(file, stream) < 0) {
    if (file >= 0) ::close(file);
    ::close(real);
    return;
  }
  c.real = real;
  c.capture = file;
}

void trimChannel(Channel& c) {
  if (c.capture < 0) return;
  struct stat status {};
  if (::fstat(c.capture, &status) != 0 || status.st_size <= c.trimmedAt) return;
  c.trimmedAt = status.st_size;
  // Whole pages between the kept head and the kept tail go back to the
  // system; the file keeps its size, so the writers' offset stays valid.
  const off_t page = ::sysconf(_SC_PAGESIZE);
  const off_t from = (kHalf + page - 1) / page * page;
  const off_t to = (status.st_size - kHalf) / page * page;
  if (to > from) ::fallocate(c.capture, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, from, to - from);
}

}  // namespace

void StandardStreamsCapture::init() {
  if (active_) return;
  if (gState.active.load()) throw std::logic_error("a capture of the standard streams is active already");
  gState.flushed.store(false);
  capture(gState.output, config_.outputFd);
  if (config_.captureError) {
    capture(gState.error, config_.errorFd);
  } else {
    gState.error = Channel{};
  }
  gState.active.store(true, std::memory_order_release);
  active_ = true;
}

void StandardStreamsCapture::shutdown() {
  if (!active_) return;
  active_ = false;
  flushOnce();
  for (Channel* c : {&gState.output, &gState.error}) {
    if (c->real >= 0) ::close(c->real);
    *c = Channel{};
  }
  gState.active.store(false, std::memory_order_release);
}

int StandardStreamsCapture::terminalOutput() const {
  return gState.output.real >= 0 && active_ ? gState.output.real : config_.outputFd;
}

bool StandardStreamsCapture::outputCaptured() const { return active_ && gState.output.capture >= 0; }

bool StandardStreamsCapture::errorCaptured() const { return active_ && gState.error.capture >= 0; }

void StandardStreamsCapture::trim() {
  if (!active_ || gState.flushed.load()) return;
  trimChannel(gState.output);
  trimChannel(gState.error);
}

void StandardStreamsCapture::emergencyFlush() noexcept { flushOnce(); }

}  // namespace torva

#include "platform/audio/AudioLibraryGuards.h"

#include <pthread.h>
#include <signal.h>
#include <time.h>

#include <cstdlib>
#include <initializer_list>

namespace torva {
namespace {

// Everything but what an instruction raises itself, which cannot be held
// back.
sigset_t librarySignals() {
  sigset_t set;
  sigfillset(&set);
  for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT}) sigdelset(&set, fault);
  return set;
}

}  // namespace

void keepLibraryLogsOffTheTerminal() {
  // PipeWire: nothing (it complains when it has no client.conf).
  setenv("PIPEWIRE_DEBUG", "0", 0);
  // PulseAudio: to the system log (it complains when memory is short).
  if (std::getenv("PULSE_LOG_JOURNAL") == nullptr) setenv("PULSE_LOG_SYSLOG", "1", 0);
}

LibrarySignalsBlocked::LibrarySignalsBlocked() {
  const sigset_t set = librarySignals();
  pthread_sigmask(SIG_BLOCK, &set, &before_);
}

LibrarySignalsBlocked::~LibrarySignalsBlocked() {
  // A file-size signal raised meanwhile came from a library's call on this
  // thread, which has failed already: taken here, it never reaches the
  // program's handler.
  sigset_t pending;
  sigemptyset(&pending);
  if (sigpending(&pending) == 0 && sigismember(&pending, SIGXFSZ) == 1) {
    sigset_t fileSize;
    sigemptyset(&fileSize);
    sigaddset(&fileSize, SIGXFSZ);
    const timespec none{};
    sigtimedwait(&fileSize, nullptr, &none);
  }
  pthread_sigmask(SIG_SETMASK, &before_, nullptr);
}

void blockLibrarySignalsInThisThread() {
  const sigset_t set = librarySignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

}  // namespace torva

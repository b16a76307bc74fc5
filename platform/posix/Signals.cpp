#include "platform/posix/Signals.h"

#include <pthread.h>

#include <cerrno>
#include <csignal>
#include <exception>
#include <stdexcept>
#include <system_error>

namespace torva {
namespace {

static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<bool>::is_always_lock_free);

constexpr int kTermination[] = {SIGTERM, SIGHUP, SIGQUIT};
// Faults of the program itself: handled even when ignored at start, since
// returning from one only makes it come again.
constexpr int kFaults[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT};
// The other signals whose default action ends the process (or dumps core).
constexpr int kOtherEnds[] = {SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,
                              SIGXFSZ, SIGSTKFLT, SIGPWR, SIGIO};
// What would end the program from outside while its end sequence runs.
constexpr int kIgnoredAtEnd[] = {SIGINT,  SIGQUIT, SIGTERM,   SIGHUP,  SIGUSR1, SIGUSR2,
                                 SIGALRM, SIGVTALRM, SIGPROF, SIGPWR, SIGIO};
// The ones that only the main thread receives.
constexpr int kMainThreadOnly[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT, SIGWINCH};

template <std::size_t N>
bool among(const int (&signals)[N], int signalNumber) {
  for (const int s : signals) {
    if (s == signalNumber) return true;
  }
  return false;
}

// Written before the handlers are installed and after they are removed, read
// by the handlers in between.
SignalHooks gHooks;
std::atomic<bool> gInstalled{false};
std::atomic<int> gTermination{0};
std::atomic<bool> gRedraw{false};
std::atomic<bool> gResized{false};
std::atomic<bool> gRestored{false};

struct sigaction gPrevious[NSIG];
bool gChanged[NSIG];
bool gIgnoredAtEnd[NSIG];  // left ignored by shutdown
stack_t gPreviousStack;
std::terminate_handler gPreviousTerminate = nullptr;

// The fault handlers run here, so that a stack overflow can still restore
// the terminal. A fixed array: nothing to allocate, nothing to fail.
alignas(16) char gSignalStack[64 * 1024];

class SavedErrno {
 public:
  SavedErrno() : saved_(errno) {}
  ~SavedErrno() { errno = saved_; }
  SavedErrno(const SavedErrno&) = delete;
  SavedErrno& operator=(const SavedErrno&) = delete;

 private:
  int saved_;
};

void call(void (*hook)()) {
  if (hook != nullptr) hook();
}

void emergencyRestoreOnce() {
  if (!gRestored.exchange(true)) call(gHooks.emergencyRestore);
}

void onBreak(int) {
  SavedErrno saved;
  call(gHooks.breakKey);
  call(gHooks.wake);
}

void onTermination(int signalNumber) {
  SavedErrno saved;
  int none = 0;
  gTermination.compare_exchange_strong(none, signalNumber);
  call(gHooks.wake);
}

void onResize(int) {
  SavedErrno saved;
  gResized.store(true);
  call(gHooks.wake);
}

void onContinue(int) {
  SavedErrno saved;
  call(gHooks.resumeTerminal);
  gRedraw.store(true);
  call(gHooks.wake);
}

void onStop(int) {
  SavedErrno saved;
  call(gHooks.releaseTerminal);
  // Stop for real: the default action of SIGTSTP, which is blocked while
  // this handler runs, so raise it and let it through.
  struct sigaction ours {};
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  sigaction(SIGTSTP, &standard, &ours);
  raise(SIGTSTP);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  sigset_t before;
  sigprocmask(SIG_UNBLOCK, &stop, &before);
  // Here the process has been continued; SIGCONT's handler has set the
  // terminal up again.
  sigprocmask(SIG_SETMASK, &before, nullptr);
  sigaction(SIGTSTP, &ours, nullptr);
}

// Every signal that would end the program: the terminal put back first,
// then the signal's own default action, so that the exit status still tells
// which signal it was.
void onFatal(int signalNumber) {
  emergencyRestoreOnce();
  // The handler was reset to the default on entry and the signal is not
  // blocked: raising it again takes the default action now. A fault that
  // came from an instruction comes again on return in any case.
  raise(signalNumber);
}

[[noreturn]] void onTerminate() {
  emergencyRestoreOnce();
  std::abort();
}

[[noreturn]] void fail(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

bool isTermination(int signalNumber) { return among(kTermination, signalNumber); }

bool isFatal(int signalNumber) {
  return among(kFaults, signalNumber) || among(kOtherEnds, signalNumber) ||
         (signalNumber >= SIGRTMIN && signalNumber <= SIGRTMAX);
}

// The handler for a signal, or nullptr when init leaves the signal alone.
void (*handlerFor(int signalNumber))(int) {
  if (signalNumber == SIGINT) return onBreak;
  if (isTermination(signalNumber)) return onTermination;
  if (signalNumber == SIGTSTP) return onStop;
  if (signalNumber == SIGCONT) return onContinue;
  if (signalNumber == SIGWINCH) return onResize;
  if (signalNumber == SIGPIPE) return SIG_IGN;
  if (isFatal(signalNumber)) return onFatal;
  return nullptr;
}

// Whether a disposition found at start stays: a signal that would end the
// program stays ignored when it was (SIGINT in a background job, SIGHUP
// under nohup), faults aside; a real-time signal that someone handles
// already is theirs.
bool keepDisposition(int signalNumber, const struct sigaction& found) {
  if (signalNumber >= SIGRTMIN && signalNumber <= SIGRTMAX) return found.sa_handler != SIG_DFL;
  return found.sa_handler == SIG_IGN &&
         (signalNumber == SIGINT || isTermination(signalNumber) || among(kOtherEnds, signalNumber));
}

void restoreAll() {
  for (int s = 1; s < NSIG; ++s) {
    if (gChanged[s] && !gIgnoredAtEnd[s]) sigaction(s, &gPrevious[s], nullptr);
    gChanged[s] = false;
  }
}

}  // namespace

void SignalHandlers::init() {
  if (installed_) return;
  if (gInstalled.exchange(true)) throw std::logic_error("signal handlers are installed already");
  gHooks = hooks_;
  gRestored.store(false);

  stack_t stack{};
  stack.ss_sp = gSignalStack;
  stack.ss_size = sizeof gSignalStack;
  if (sigaltstack(&stack, &gPreviousStack) != 0) {
    gInstalled.store(false);
    fail("sigaltstack");
  }

  // A refused change puts back what was already changed, then throws.
  const auto undoAndFail = [](const char* what) {
    const int error = errno;
    restoreAll();
    sigaltstack(&gPreviousStack, nullptr);
    gInstalled.store(false);
    errno = error;
    fail(what);
  };

  for (bool& ignored : gIgnoredAtEnd) ignored = false;
  for (int s = 1; s < NSIG; ++s) {
    void (*const handler)(int) = handlerFor(s);
    if (handler == nullptr) continue;
    struct sigaction previous {};
    if (sigaction(s, nullptr, &previous) != 0) {
      undoAndFail("sigaction");
    }
    if (keepDisposition(s, previous)) continue;

    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = handler == onFatal ? static_cast<int>(SA_RESETHAND | SA_NODEFER | SA_ONSTACK) : 0;
    gPrevious[s] = previous;
    if (sigaction(s, &action, nullptr) != 0) {
      undoAndFail("sigaction");
    }
    gChanged[s] = true;
  }
  gPreviousTerminate = std::set_terminate(onTerminate);
  installed_ = true;
}

void SignalHandlers::shutdown() {
  if (!installed_) return;
  std::set_terminate(gPreviousTerminate);
  restoreAll();
  sigaltstack(&gPreviousStack, nullptr);
  gHooks = {};
  installed_ = false;
  gInstalled.store(false);
}

void SignalHandlers::endBegins() {
  if (!installed_) return;
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (const int s : kIgnoredAtEnd) {
    if (!gChanged[s]) continue;  // ignored already, or someone else's
    if (sigaction(s, &ignore, nullptr) == 0) gIgnoredAtEnd[s] = true;
  }
}

int SignalHandlers::terminationRequest() { return gTermination.load(); }

void SignalHandlers::requestTermination(int signalNumber) {
  int none = 0;
  gTermination.compare_exchange_strong(none, signalNumber);
}

bool SignalHandlers::takeRedrawRequest() { return gRedraw.exchange(false); }

bool SignalHandlers::takeSizeChange() { return gResized.exchange(false); }

void SignalHandlers::resetFlags() {
  gTermination.store(0);
  gRedraw.store(false);
  gResized.store(false);
}

void blockSignalsInThisThread() {
  sigset_t set;
  sigemptyset(&set);
  for (const int s : kMainThreadOnly) sigaddset(&set, s);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

}  // namespace torva

#include "platform/posix/Signals.h"

#include <pthread.h>
#include <unistd.h>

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
// What would end the program from outside while its end sequence runs, and
// is ignored from then on (the real-time signals too). The faults keep
// their handler, which lets one from another process pass unheeded then.
constexpr int kIgnoredAtEnd[] = {SIGINT,  SIGQUIT,   SIGTERM, SIGHUP,  SIGUSR1, SIGUSR2, SIGALRM,   SIGVTALRM,
                                 SIGPROF, SIGXCPU,   SIGXFSZ, SIGSTKFLT, SIGPWR, SIGIO,  SIGPIPE};
// The signals that stop the process: each hands the terminal back first.
constexpr int kStops[] = {SIGTSTP, SIGTTIN, SIGTTOU};
// The ones that only the main thread receives.
constexpr int kMainThreadOnly[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU, SIGCONT, SIGWINCH};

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
std::atomic<bool> gEndBegun{false};
std::atomic<unsigned> gContinues{0};

struct sigaction gPrevious[NSIG];
bool gChanged[NSIG];
bool gIgnoredAtEnd[NSIG];  // left ignored by shutdown
bool gKeptAtEnd[NSIG];     // a fault's handler, left installed by shutdown
struct sigaction gFatalAction;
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

bool inBackground() { return gHooks.inBackground != nullptr && gHooks.inBackground(); }

// Stops the process for real with the default action of `signalNumber`
// (raised, then let through for the moment). False when the kernel would
// not stop it: it drops a stop signal for an orphaned process group (a
// game that leads its own session, under `xterm -e` or `exec`), and then
// no continue has come when the raise returns.
bool stopForReal(int signalNumber) {
  const unsigned continues = gContinues.load();
  struct sigaction ours {};
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  sigaction(signalNumber, &standard, &ours);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, signalNumber);
  sigset_t before;
  sigprocmask(SIG_BLOCK, &stop, &before);
  raise(signalNumber);
  sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  // Here the process has been continued (SIGCONT's handler has run, or
  // waits while one runs already), or it was never stopped.
  sigprocmask(SIG_SETMASK, &before, nullptr);
  sigaction(signalNumber, &ours, nullptr);
  sigset_t pending;
  sigpending(&pending);
  return gContinues.load() != continues || sigismember(&pending, SIGCONT) == 1;
}

void onContinue(int) {
  SavedErrno saved;
  gContinues.fetch_add(1);
  // Continued in the background (bg): the terminal is another job's. The
  // program waits, as a background job that reads the terminal is stopped,
  // until it is in the foreground again; it writes nothing meanwhile.
  while (inBackground()) {
    call(gHooks.releaseTerminal);
    if (!stopForReal(SIGTTIN)) break;
  }
  call(gHooks.resumeTerminal);
  gRedraw.store(true);
  call(gHooks.wake);
}

// A stop (kill -TSTP, a background job's read or write): the terminal as
// the shell had it, then the stop itself. A stop that does not happen takes
// the terminal back at once, so the game goes on as it was.
void onStop(int signalNumber) {
  SavedErrno saved;
  call(gHooks.releaseTerminal);
  if (!stopForReal(signalNumber)) {
    call(gHooks.resumeTerminal);
    gRedraw.store(true);
    call(gHooks.wake);
  }
}

// Sent by another process (kill), not raised by this one or by a fault.
bool fromAnotherProcess(const siginfo_t* info) {
  return info != nullptr && (info->si_code == SI_USER || info->si_code == SI_QUEUE) && info->si_pid != getpid();
}

// Every signal that would end the program: the terminal put back first,
// then the signal's own default action, so that the exit status still tells
// which signal it was. Once the end has begun, one sent from outside changes
// nothing: the handler is put back (the entry reset it) and the program
// goes on to its own status.
void onFatal(int signalNumber, siginfo_t* info, void*) {
  if (gEndBegun.load() && fromAnotherProcess(info)) {
    SavedErrno saved;
    sigaction(signalNumber, &gFatalAction, nullptr);
    return;
  }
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

// Stands for onFatal, which takes the signal's information.
void fatalMarker(int) {}

// The handler for a signal, or nullptr when init leaves the signal alone.
void (*handlerFor(int signalNumber))(int) {
  if (signalNumber == SIGINT) return onBreak;
  if (isTermination(signalNumber)) return onTermination;
  if (among(kStops, signalNumber)) return onStop;
  if (signalNumber == SIGCONT) return onContinue;
  if (signalNumber == SIGWINCH) return onResize;
  if (signalNumber == SIGPIPE) return SIG_IGN;
  if (isFatal(signalNumber)) return fatalMarker;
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
    if (gChanged[s] && !gIgnoredAtEnd[s] && !gKeptAtEnd[s]) sigaction(s, &gPrevious[s], nullptr);
    gChanged[s] = false;
  }
}

}  // namespace

void SignalHandlers::init() {
  if (installed_) return;
  if (gInstalled.exchange(true)) throw std::logic_error("signal handlers are installed already");
  gHooks = hooks_;
  gRestored.store(false);
  gEndBegun.store(false);
  gFatalAction = {};
  gFatalAction.sa_sigaction = onFatal;
  sigemptyset(&gFatalAction.sa_mask);
  gFatalAction.sa_flags = static_cast<int>(SA_SIGINFO | SA_RESETHAND | SA_NODEFER | SA_ONSTACK);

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
  for (bool& kept : gKeptAtEnd) kept = false;
  for (int s = 1; s < NSIG; ++s) {
    void (*const handler)(int) = handlerFor(s);
    if (handler == nullptr) continue;
    struct sigaction previous {};
    if (sigaction(s, nullptr, &previous) != 0) {
      undoAndFail("sigaction");
    }
    if (keepDisposition(s, previous)) continue;

    struct sigaction action {};
    if (handler == fatalMarker) {
      action = gFatalAction;
    } else {
      action.sa_handler = handler;
      sigemptyset(&action.sa_mask);
    }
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
  gEndBegun.store(true);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (int s = 1; s < NSIG; ++s) {
    if (!gChanged[s]) continue;  // ignored already, or someone else's
    if (among(kFaults, s)) {
      gKeptAtEnd[s] = true;  // a real fault still ends the program, and tells
    } else if (among(kIgnoredAtEnd, s) || (s >= SIGRTMIN && s <= SIGRTMAX)) {
      if (sigaction(s, &ignore, nullptr) == 0) gIgnoredAtEnd[s] = true;
    }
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
